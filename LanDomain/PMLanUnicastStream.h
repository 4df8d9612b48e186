// The fan-out stream of a unicast group: one stream whose every operation goes to the same
// channel of each group member in turn.
#ifndef LANDOMAIN_PMLANUNICASTSTREAM_H_
#define LANDOMAIN_PMLANUNICASTSTREAM_H_

#include <functional>
#include <list>

#include "common/PMStream.h"

typedef std::list<PMStream*> PMStreamList;

// Used on the group's thread: reads and writes block as the member streams' calls do, one after
// the other. Close may come from any thread, as the members' Close may.
//
// Reads and writes call the same operation on each member stream in list order and stop after
// the first that answers SR_ERROR; the result, count and error are those of the last call made.
// Each member reads into a buffer of its own: the caller's buffer receives exactly the bytes of
// the member whose result is returned, never a mixture of two members' data.
class PMLanUnicastStream : public PMStream {
 public:
  // Takes |members| (owned, at least one stream), not the streams in it. With |counted| the
  // stream holds a reference on each member stream (AddRef now, Release when destroyed);
  // otherwise the streams must outlive it.
  PMLanUnicastStream(PMStreamList* members, bool counted);
  // Frees the list (releasing the references of a counted stream), not the streams.
  ~PMLanUnicastStream() override;

  // SS_OPEN, whatever the members' states.
  talk_base::StreamState GetState() const override;
  talk_base::StreamResult Read(void* buffer, size_t len, size_t* read, int* error) override;
  talk_base::StreamResult Write(const void* data, size_t len, size_t* written, int* error) override;
  // Closes every member stream.
  void Close() override;
  talk_base::StreamResult SyncRead(void* buffer,
                                   size_t len,
                                   size_t* read,
                                   int* error,
                                   int seconds,
                                   int microseconds) override;
  talk_base::StreamResult SyncWrite(const void* data,
                                    size_t len,
                                    size_t* written,
                                    int* error,
                                    int seconds,
                                    int microseconds) override;
  // Sets this stream's own time-out interval; the members keep theirs.
  void SetTimeoutInterval(int seconds) override;
  talk_base::StreamResult SyncReadAll(void* buffer,
                                      size_t len,
                                      size_t* read,
                                      int* error,
                                      int tries,
                                      int seconds,
                                      int microseconds) override;
  talk_base::StreamResult SyncWriteAll(const void* data,
                                       size_t len,
                                       size_t* written,
                                       int* error) override;

  // Slot of the group's channel-change signal (emitting thread): does nothing.
  void OnChannelChange(int reason, PMStreamTypeFlag type, PMStream* stream);

  // The member streams, in order; still the list's.
  const PMStreamList& members() const { return *members_; }

 private:
  // One member's call: (member, buffer, count out).
  typedef std::function<talk_base::StreamResult(PMStream*, void*, size_t*)> ReadCall;
  typedef std::function<talk_base::StreamResult(PMStream*, size_t*)> WriteCall;
  talk_base::StreamResult FanOutRead(void* buffer, size_t len, size_t* read, const ReadCall& call);
  talk_base::StreamResult FanOutWrite(const WriteCall& call, size_t* written);

  PMStreamList* members_;
  const bool counted_;
};

#endif  // LANDOMAIN_PMLANUNICASTSTREAM_H_
