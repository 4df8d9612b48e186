// A small XML element tree for building documents, and the qualified names the parser reports.
//
// The tree carries what the command documents need and nothing else: an element has a name,
// attributes in the order they were first set, and child elements. Text content, comments and
// namespace declarations are not modelled. Str() prints the tree in the one exact form that the
// peers byte-compare and parse:
//   - no XML declaration, no white space or line break anywhere between tags;
//   - an element without children as <Name a="v"/>, otherwise <Name a="v">children</Name>;
//   - each attribute as a space, the name, '=', and the value in double quotes;
//   - inside values only < > & " are escaped (&lt; &gt; &amp; &quot;), every other byte is
//     copied unchanged (so the caller is responsible for passing valid UTF-8 without control
//     characters if the peer is to accept it).
//
// Names print by their local part; an element or attribute name with a namespace prints without
// it, because no document of this system uses namespaces and no declarations are written.
//
// Neither class is thread-safe; an element tree belongs to one thread at a time.
#ifndef BASE_XMLELEMENT_H_
#define BASE_XMLELEMENT_H_

#include <string>
#include <utility>
#include <vector>

namespace buzz {

// A name with its namespace URI (empty for names in no namespace). A plain value.
class QName {
 public:
  QName() {}
  // A name in no namespace.
  explicit QName(const std::string& local) : local_(local) {}
  QName(const std::string& ns, const std::string& local) : namespace_(ns), local_(local) {}

  const std::string& Namespace() const { return namespace_; }
  const std::string& LocalPart() const { return local_; }

  // The local part alone for a name in no namespace, otherwise "<namespace>:<local>". Two names
  // with the same merged form are the same name.
  std::string Merged() const;

  bool operator==(const QName& other) const {
    return local_ == other.local_ && namespace_ == other.namespace_;
  }
  bool operator!=(const QName& other) const { return !(*this == other); }
  bool operator<(const QName& other) const {
    return namespace_ != other.namespace_ ? namespace_ < other.namespace_ : local_ < other.local_;
  }

 private:
  std::string namespace_;
  std::string local_;
};

class XmlElement {
 public:
  explicit XmlElement(const QName& name) : name_(name) {}
  // Deletes the children.
  ~XmlElement();

  XmlElement(const XmlElement&) = delete;
  XmlElement& operator=(const XmlElement&) = delete;

  const QName& Name() const { return name_; }

  // Sets an attribute. A new name is appended after the existing attributes; setting a name
  // that is already present replaces its value in place, keeping its position.
  void SetAttr(const QName& name, const std::string& value);
  // The value of the attribute, or the empty text when it is absent.
  const std::string& Attr(const QName& name) const;
  bool HasAttr(const QName& name) const;
  // The attributes in printing order.
  const std::vector<std::pair<QName, std::string>>& Attrs() const { return attrs_; }

  // Appends |child| as the last child; the element takes ownership. |child| must not be null and
  // must not already belong to a tree.
  void AddElement(XmlElement* child);
  // First child element with |name|, or null. The element keeps ownership.
  const XmlElement* FirstNamed(const QName& name) const;
  // All children in order; the element keeps ownership.
  const std::vector<XmlElement*>& Children() const { return children_; }

  // The printed form described at the top of this file.
  std::string Str() const;

 private:
  void Print(std::string* out) const;

  QName name_;
  std::vector<std::pair<QName, std::string>> attrs_;
  std::vector<XmlElement*> children_;  // owned
};

}  // namespace buzz

#endif  // BASE_XMLELEMENT_H_
