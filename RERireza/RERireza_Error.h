// The numeric result of the player's client roads and of the broker's authentication.
//   0 success
//   1 a feature id outside the player's tables, a feature or controller that cannot be created,
//     or a peer that answered the authentication with Accept 3
//   3 the peer cannot be contacted (no authentication or transporter channel)
//   4, 5 writing the authentication request's header, body failed
//   6, 7 reading the answer's header (or no memory for its body), body failed
//   8 (connect) or 9 (media playing) channel set-up failed for one peer, 10 for a group
//   18 the peer did not accept (Accept 2 or 8 to 255), or its answer could not be decoded
//   19 the peer rejected the identity (Accept 1)
//   22 a feature or controller step failed
//   23, 24, 26, 30 the peer did not accept with Accept 5, 4, 6, 7
#ifndef RERIREZA_RERIREZA_ERROR_H_
#define RERIREZA_RERIREZA_ERROR_H_

typedef int RERireza_Error;

#endif  // RERIREZA_RERIREZA_ERROR_H_
