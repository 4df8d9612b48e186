// Which values the checked numeric and boolean conversions of PMObj accept, so that a reader
// of a setting or property of another kind can refuse it instead of throwing.
#ifndef RERIREZA_PMOBJKIND_H_
#define RERIREZA_PMOBJKIND_H_

#include "common/PMDictionary.h"

// Any thread; does not block. True for the numeric kinds and booleans.
inline bool PMObjIsNumeric(const PMObj& value) {
  const int type = value.GetType();
  return (type >= OT_S32 && type <= OT_F64) || type == OT_BLN;
}

#endif  // RERIREZA_PMOBJKIND_H_
