// The numeric result of the player's client roads and of the broker's authentication. The
// application and the SDK front compare against the values: they never change.
#ifndef RERIREZA_RERIREZA_ERROR_H_
#define RERIREZA_RERIREZA_ERROR_H_

typedef int RERireza_Error;

enum : RERireza_Error {
  RERIREZA_OK = 0,
  // A feature id outside the player's tables, a feature or controller that cannot be created, or
  // a peer that answered the authentication with Accept 3 (it cannot serve the request).
  RERIREZA_ERROR_NOT_SUPPORTED = 1,
  // The peer cannot be contacted: no authentication channel, or no transporter channel.
  RERIREZA_ERROR_NO_CONTACT = 3,
  RERIREZA_ERROR_AUTH_SEND_HEADER = 4,  // writing the authentication request's header failed
  RERIREZA_ERROR_AUTH_SEND_BODY = 5,    // writing its body failed
  // Reading the answer's header failed, or there was no memory for its body.
  RERIREZA_ERROR_AUTH_READ_HEADER = 6,
  RERIREZA_ERROR_AUTH_READ_BODY = 7,    // reading the answer's body failed
  RERIREZA_ERROR_CONNECT_CHANNELS = 8,  // the session's channels to one peer (connect)
  RERIREZA_ERROR_PLAY_CHANNELS = 9,     // the media channels to one peer (media playing)
  RERIREZA_ERROR_GROUP_CHANNELS = 10,   // the channels to a group
  // The peer did not accept (Accept 2 or 8 to 255), or its answer could not be decoded.
  RERIREZA_ERROR_NOT_ACCEPTED = 18,
  RERIREZA_ERROR_IDENTITY_REJECTED = 19,  // Accept 1: the peer rejected the user and password
  RERIREZA_ERROR_STEP_FAILED = 22,        // a feature or controller step failed
  RERIREZA_ERROR_PEER_ACCEPT_5 = 23,      // the peer refused with Accept 5
  RERIREZA_ERROR_PEER_BUSY = 24,          // Accept 4: the requested feature already runs there
  RERIREZA_ERROR_PEER_ACCEPT_6 = 26,      // the peer refused with Accept 6
  RERIREZA_ERROR_PEER_TYPE_REFUSED = 30,  // Accept 7: the peer does not allow this device's type
};

#endif  // RERIREZA_RERIREZA_ERROR_H_
