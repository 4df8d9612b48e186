/*
 * Turns a variant into a PMObj by its type code: unsigned integer, pointer or boolean, and nil for
 * any other code.
 */
#include "RERireza/PMVariant.h"

PMObj Variant2Obj(const PMVariant& variant) {
  switch (variant.getType()) {
    case PMVariant::kUInt:
      return PMObj(static_cast<unsigned int>(variant.getUINT()));
    case PMVariant::kPointer:
      return PMObj(variant.getPtr());
    case PMVariant::kBool:
      return PMObj(variant.getBool());
    default:
      return PMObj();
  }
}
