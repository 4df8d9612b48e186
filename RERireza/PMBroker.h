// What the command manager needs of the player core's broker: a fresh authentication channel to
// the peer of a record, on which one authorized command is sent and answered.
#ifndef RERIREZA_PMBROKER_H_
#define RERIREZA_PMBROKER_H_

class BelongingsRecord;
class PMStream;

class PMBroker {
 public:
  virtual ~PMBroker() {}

  // Any thread; blocks while the live domain the record belongs to connects to its peer.
  // Returns a new, connected stream that the caller owns (it deletes the stream object when
  // done), or null when the peer cannot be reached. |record| stays the caller's and is not
  // changed.
  virtual PMStream* GetAuthChannel(BelongingsRecord* record) = 0;
};

#endif  // RERIREZA_PMBROKER_H_
