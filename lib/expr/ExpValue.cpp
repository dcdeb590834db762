/*
 * Moves values between expression nodes and TExpValue. LoadValue reads a node's typed buffer into
 * the field its type uses (i, f or s), with strings and bytes left as views of the node's own
 * buffer. StoreValue writes a value back through the node's typed setters, keeping type, subtype
 * and, for BCD, scale.
 */
#include "lib/expr/ExpValue.h"

#include <cstring>

#include "lib/expr/ExpToken.h"

namespace ficha {

void LoadValue(const TExpToken& node, TExpValue* value) {
  value->type = node.type;
  value->subtype = node.subtype;
  value->size = node.size;
  value->scale = node.scale;
  value->is_null = node.is_null;
  // i, f and s are cleared first, so a NULL node or an untyped one leaves no number or bytes from
  // an earlier load in the value.
  value->i = 0;
  value->f = 0;
  value->s = {};
  if (node.is_null) return;
  switch (node.type) {
    case kFldString:
    case kFldBlob:
      value->s = node.StringValue();
      // An empty string or memo loads as NULL even when the node's null flag is clear.
      value->is_null = value->s.empty();
      break;
    case kFldBytes:
    case kFldVarBytes:
      // Bytes stay non-NULL even when empty; a node size of zero or less gives an empty view.
      value->s = std::string_view(reinterpret_cast<const char*>(node.ValueData()),
                                  node.size > 0 ? static_cast<size_t>(node.size) : 0);
      break;
    case kFldBoolean:
      value->i = node.BooleanValue() ? 1 : 0;
      break;
    case kFldSmallInt:
      value->i = node.SmallIntValue();
      break;
    case kFldInteger:
    case kFldDate:
    case kFldTime:
      value->i = node.IntegerValue();
      break;
    case kFldWord:
      value->i = node.WordValue();
      break;
    case kFldLargeInt:
      value->i = node.LargeIntValue();
      break;
    case kFldFloat:
    case kFldTimestamp:
      value->f = node.FloatValue();
      break;
    case kFldBcd: {
      int64_t scaled = 0;
      if (!node.BcdScaledValue(&scaled)) scaled = 0;  // a damaged packed value reads as zero
      value->i = scaled;
      break;
    }
    default:
      value->is_null = true;  // untyped
      break;
  }
}

void StoreValue(const TExpValue& value, TExpToken* node) {
  const uint8_t subtype = value.subtype;
  // A NULL keeps its type on the node, so a NULL string stays typed; size is not written on this
  // path.
  if (value.is_null) {
    node->SetNullValue(value.type);
    node->subtype = subtype;
    node->scale = value.scale;
    return;
  }
  switch (value.type) {
    case kFldString:
    case kFldBlob:
      node->SetString(value.s);
      node->type = value.type;
      break;
    case kFldBytes:
    case kFldVarBytes:
      // One byte more than the data is reserved, while size below records only the data length, so
      // empty bytes store size 0.
      node->EnsureValueSize(value.s.size() + 1);
      if (!value.s.empty()) std::memcpy(node->ValueData(), value.s.data(), value.s.size());
      node->type = value.type;
      node->size = static_cast<int32_t>(value.s.size());
      node->is_null = false;
      break;
    case kFldBoolean:
      node->SetBoolean(value.i != 0);
      break;
    case kFldSmallInt:
      node->SetSmallInt(static_cast<int16_t>(value.i));
      break;
    case kFldInteger:
      node->SetInteger(static_cast<int32_t>(value.i));
      break;
    case kFldDate:
      node->SetDate(static_cast<int32_t>(value.i));
      break;
    case kFldTime:
      node->SetTime(static_cast<int32_t>(value.i));
      break;
    case kFldWord:
      node->SetWord(static_cast<uint16_t>(value.i));
      break;
    case kFldLargeInt:
      node->SetLargeInt(value.i);
      break;
    case kFldFloat:
      node->SetFloat(value.f);
      break;
    case kFldTimestamp:
      node->SetTimestamp(value.f);
      break;
    case kFldBcd:
      node->SetBcd(value.i, value.scale);
      break;
    default:
      node->SetNullValue(kFldUnknown);
      break;
  }
  // The subtype is written after the setter has run, so the value's subtype is what the node ends
  // up with.
  node->subtype = subtype;
}

}  // namespace ficha
