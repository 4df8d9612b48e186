/*
 * Defines the out-of-line virtual destructor of the authenticator interface.
 */
#include "RERireza/PMUserAuthenticator.h"

PMUserAuthenticator::~PMUserAuthenticator() {}
