// Plain payload records of one to nine values, posted as the data of a
// message between threads. A record is built by the posting thread, handed to
// the queue with Post or Send, and deleted by the receiving handler after it
// has read the values (the usual MessageData ownership). The values are
// copied in; a record holds no lock and is touched by one thread at a time.

#ifndef COMMON_MESSAGEARG_H_
#define COMMON_MESSAGEARG_H_

#include "base/messagequeue.h"

template <class T1>
class MessageArg1 : public talk_base::MessageData {
 public:
  explicit MessageArg1(const T1& a1) : arg1(a1) {}

  T1 arg1;
};

template <class T1, class T2>
class MessageArg2 : public talk_base::MessageData {
 public:
  MessageArg2(const T1& a1, const T2& a2) : arg1(a1), arg2(a2) {}

  T1 arg1;
  T2 arg2;
};

template <class T1, class T2, class T3>
class MessageArg3 : public talk_base::MessageData {
 public:
  MessageArg3(const T1& a1, const T2& a2, const T3& a3) : arg1(a1), arg2(a2), arg3(a3) {}

  T1 arg1;
  T2 arg2;
  T3 arg3;
};

template <class T1, class T2, class T3, class T4>
class MessageArg4 : public talk_base::MessageData {
 public:
  MessageArg4(const T1& a1, const T2& a2, const T3& a3, const T4& a4)
      : arg1(a1), arg2(a2), arg3(a3), arg4(a4) {}

  T1 arg1;
  T2 arg2;
  T3 arg3;
  T4 arg4;
};

template <class T1, class T2, class T3, class T4, class T5>
class MessageArg5 : public talk_base::MessageData {
 public:
  MessageArg5(const T1& a1, const T2& a2, const T3& a3, const T4& a4, const T5& a5)
      : arg1(a1), arg2(a2), arg3(a3), arg4(a4), arg5(a5) {}

  T1 arg1;
  T2 arg2;
  T3 arg3;
  T4 arg4;
  T5 arg5;
};

template <class T1, class T2, class T3, class T4, class T5, class T6>
class MessageArg6 : public talk_base::MessageData {
 public:
  MessageArg6(const T1& a1, const T2& a2, const T3& a3, const T4& a4, const T5& a5, const T6& a6)
      : arg1(a1), arg2(a2), arg3(a3), arg4(a4), arg5(a5), arg6(a6) {}

  T1 arg1;
  T2 arg2;
  T3 arg3;
  T4 arg4;
  T5 arg5;
  T6 arg6;
};

template <class T1, class T2, class T3, class T4, class T5, class T6, class T7>
class MessageArg7 : public talk_base::MessageData {
 public:
  MessageArg7(const T1& a1,
              const T2& a2,
              const T3& a3,
              const T4& a4,
              const T5& a5,
              const T6& a6,
              const T7& a7)
      : arg1(a1), arg2(a2), arg3(a3), arg4(a4), arg5(a5), arg6(a6), arg7(a7) {}

  T1 arg1;
  T2 arg2;
  T3 arg3;
  T4 arg4;
  T5 arg5;
  T6 arg6;
  T7 arg7;
};

template <class T1, class T2, class T3, class T4, class T5, class T6, class T7, class T8>
class MessageArg8 : public talk_base::MessageData {
 public:
  MessageArg8(const T1& a1,
              const T2& a2,
              const T3& a3,
              const T4& a4,
              const T5& a5,
              const T6& a6,
              const T7& a7,
              const T8& a8)
      : arg1(a1), arg2(a2), arg3(a3), arg4(a4), arg5(a5), arg6(a6), arg7(a7), arg8(a8) {}

  T1 arg1;
  T2 arg2;
  T3 arg3;
  T4 arg4;
  T5 arg5;
  T6 arg6;
  T7 arg7;
  T8 arg8;
};

template <class T1, class T2, class T3, class T4, class T5, class T6, class T7, class T8, class T9>
class MessageArg9 : public talk_base::MessageData {
 public:
  MessageArg9(const T1& a1,
              const T2& a2,
              const T3& a3,
              const T4& a4,
              const T5& a5,
              const T6& a6,
              const T7& a7,
              const T8& a8,
              const T9& a9)
      : arg1(a1), arg2(a2), arg3(a3), arg4(a4), arg5(a5), arg6(a6), arg7(a7), arg8(a8), arg9(a9) {}

  T1 arg1;
  T2 arg2;
  T3 arg3;
  T4 arg4;
  T5 arg5;
  T6 arg6;
  T7 arg7;
  T8 arg8;
  T9 arg9;
};

#endif  // COMMON_MESSAGEARG_H_
