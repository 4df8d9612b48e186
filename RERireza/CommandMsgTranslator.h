// The codec between commands and the XML documents that travel as the bodies of command packets.
//
// A command is a name, a dictionary of arguments, a return flag asking the receiver to answer,
// and for authorized commands a user name and password. The return form carries the result
// dictionary of a command back to its issuer. The document:
//   <PMMsg version="1.0">                         ("2.0" for authorized commands)
//     <Command Name="n" Return="true|false">      (command form; UserName, Password when
//                                                  authorized)
//       <Argument Name="key" Type="OT_S32" Value="5"/>   (one per entry, in key order)
//     </Command>
//   </PMMsg>
// The return form writes <Command Name="n"> with <Return .../> children and no flag.
//
// Reading is strict about structure and lenient about values: anything the XML parser rejects,
// a document type declaration, an element out of place or a body longer than a packet can carry
// fails the whole document, and a failed read leaves every output untouched. A child whose
// "Type" names no kind that travels (a peer's nil, say) adds nothing; the rest still decodes.
// Decoding never throws.
#ifndef RERIREZA_COMMANDMSGTRANSLATOR_H_
#define RERIREZA_COMMANDMSGTRANSLATOR_H_

#include <string>

#include "base/criticalsection.h"
#include "base/xmlparser.h"
#include "common/PMDictionary.h"
#include "common/PMXmlForwardingHandler.h"

// The abstract codec. One translator serves the whole device (the command manager owns it); every
// operation may be called from any thread and is serialised by the implementation.
class CommandMsgTranslator {
 public:
  // The message form, the first argument of the writing operations.
  enum { MSG_FORM_COMMAND = 0, MSG_FORM_RETURN = 1 };

  virtual ~CommandMsgTranslator() {}

  // Writes the document of |form| into a block allocated with malloc, stored through |buffer|
  // (owned by the caller, released with free), and returns its length. The block holds the text
  // alone, without a terminating NUL. Returns 0 and stores null when the document would not fit
  // a packet body (65535 bytes) or the allocation fails. |arguments| is only read.
  virtual int ToCommandMsg(int form,
                           const std::string& name,
                           PMDictionary& arguments,
                           bool want_return,
                           unsigned char** buffer) = 0;
  // The same document as a string (empty when it would not fit a packet body).
  virtual std::string ToCommandMsg(int form,
                                   const std::string& name,
                                   PMDictionary& arguments,
                                   bool want_return) = 0;
  // Reads |length| bytes at |data| (no NUL needed). |form| is not looked at: both forms are
  // recognised from the document. True on success with the outputs replaced; false on failure
  // with the outputs untouched.
  virtual bool FromCommandMsg(int form,
                              const char* data,
                              int length,
                              std::string& name,
                              PMDictionary& arguments,
                              bool& want_return) = 0;
  // As above, and on success stores through |kind| 0 for a command document (or one without
  // children) and 1 when the last child read was a "Return". The base version reads nothing and
  // returns false.
  virtual bool FromCommandMsg(int* kind,
                              const char* data,
                              int length,
                              std::string& name,
                              PMDictionary& arguments,
                              bool& want_return) {
    (void)kind;
    (void)data;
    (void)length;
    (void)name;
    (void)arguments;
    (void)want_return;
    return false;
  }
  // As the buffer form of ToCommandMsg with version "2.0"; the command form also carries
  // |user_name| and |password| (written unchanged, empty ones included).
  virtual int ToAuthorizedCommandMsg(int form,
                                     const std::string& name,
                                     PMDictionary& arguments,
                                     bool want_return,
                                     unsigned char** buffer,
                                     const std::string& user_name,
                                     const std::string& password) = 0;
  // As FromCommandMsg, and on success also the credentials (empty when the document has none).
  virtual bool FromAuthorizedCommandMsg(int form,
                                        const char* data,
                                        int length,
                                        std::string& name,
                                        PMDictionary& arguments,
                                        bool& want_return,
                                        std::string& user_name,
                                        std::string& password) = 0;
};

class XMLCommandMsgTranslator : public CommandMsgTranslator {
 public:
  XMLCommandMsgTranslator();
  ~XMLCommandMsgTranslator() override;

  XMLCommandMsgTranslator(const XMLCommandMsgTranslator&) = delete;
  XMLCommandMsgTranslator& operator=(const XMLCommandMsgTranslator&) = delete;

  // Any thread. Each call holds the translator's lock for its whole run, so calls from several
  // threads wait for one another; none blocks otherwise.
  int ToCommandMsg(int form,
                   const std::string& name,
                   PMDictionary& arguments,
                   bool want_return,
                   unsigned char** buffer) override;
  std::string ToCommandMsg(int form,
                           const std::string& name,
                           PMDictionary& arguments,
                           bool want_return) override;
  bool FromCommandMsg(int form,
                      const char* data,
                      int length,
                      std::string& name,
                      PMDictionary& arguments,
                      bool& want_return) override;
  bool FromCommandMsg(int* kind,
                      const char* data,
                      int length,
                      std::string& name,
                      PMDictionary& arguments,
                      bool& want_return) override;
  int ToAuthorizedCommandMsg(int form,
                             const std::string& name,
                             PMDictionary& arguments,
                             bool want_return,
                             unsigned char** buffer,
                             const std::string& user_name,
                             const std::string& password) override;
  bool FromAuthorizedCommandMsg(int form,
                                const char* data,
                                int length,
                                std::string& name,
                                PMDictionary& arguments,
                                bool& want_return,
                                std::string& user_name,
                                std::string& password) override;

  // The parser's callbacks, reached through the parse handler on the parsing thread inside a
  // FromCommandMsg call, under the lock. Character data and errors are ignored.
  void IncomingStartElement(buzz::XmlParseContext* pctx, const char* name, const char** atts);
  void IncomingEndElement(buzz::XmlParseContext* pctx, const char* name);
  void IncomingCharacterData(buzz::XmlParseContext* pctx, const char* text, int len);
  void IncomingError(buzz::XmlParseContext* pctx, XML_Error err);

 private:
  typedef PMXmlForwardingHandler<XMLCommandMsgTranslator> ParseHandler;

  // Builds the document text; holds the lock.
  std::string Build(int form,
                    const std::string& version,
                    const std::string& name,
                    const PMDictionary& arguments,
                    bool want_return,
                    bool authorized,
                    const std::string& user_name,
                    const std::string& password);
  // Parses into the translator's own fields and |parsed|; caller holds the lock.
  bool Parse(const char* data, int length, PMDictionary* parsed);
  // Every reading operation: takes the lock and parses; on success stores the results in the
  // caller's outputs (|kind|, |user_name| and |password| only when not null) and returns true,
  // on failure leaves them all untouched.
  bool Read(const char* data,
            int length,
            std::string& name,
            PMDictionary& arguments,
            bool& want_return,
            int* kind,
            std::string* user_name,
            std::string* password);
  void HandleCommand(buzz::XmlParseContext* pctx, const char* name, const char** atts);
  void HandleCommandChildren(buzz::XmlParseContext* pctx, const char* name, const char** atts);

  ParseHandler parse_handler_;
  buzz::XmlParser parser_;
  // Results of the current parse, copied to the caller only when it succeeds.
  std::string command_name_;
  std::string user_name_;
  std::string password_;
  PMDictionary* target_;  // the current parse's dictionary, not owned
  bool return_flag_;
  int message_kind_;
  int parse_state_;
  // Guards everything above: held for the whole of every public operation.
  talk_base::CriticalSection lock_;
};

#endif  // RERIREZA_COMMANDMSGTRANSLATOR_H_
