/*
 * Maps the dataset's TFieldType values to the engine's type and subtype codes and back, and sorts
 * types into blob and string groups. DataSetFieldType reads an engine field's codes, and the
 * subtype chooses between types that share one engine code: fixed or variable text, autoinc or
 * plain integer, money or plain float, and the blob kinds. EngineFieldType goes the other way, but
 * several dataset types share one engine code, so a round trip can change the type; ftWideString,
 * for example, becomes kFldString and reads back as ftString.
 */
#include "components/dataset/FieldType.h"

#include "common/FieldTypeCodes.h"

namespace ficha {

std::string_view FieldTypeName(TFieldType type) {
  // The array is indexed by the enum's numeric value, so its order must follow TFieldType's
  // declaration: 38 names, ftUnknown through ftFMTBcd.
  static constexpr std::string_view kNames[] = {
      "Unknown",     "String",    "Smallint",  "Integer",    "Word",     "Boolean",    "Float",
      "Currency",    "BCD",       "Date",      "Time",       "DateTime", "Bytes",      "VarBytes",
      "AutoInc",     "Blob",      "Memo",      "Graphic",    "FmtMemo",  "ParadoxOle", "DBaseOle",
      "TypedBinary", "Cursor",    "FixedChar", "WideString", "Largeint", "ADT",        "Array",
      "Reference",   "DataSet",   "OraBlob",   "OraClob",    "Variant",  "Interface",  "IDispatch",
      "Guid",        "TimeStamp", "FMTBcd"};
  const auto i = static_cast<size_t>(type);
  // A value beyond the array gives "Unknown" instead of reading past its end.
  return i < std::size(kNames) ? kNames[i] : "Unknown";
}

bool IsBlobFieldType(TFieldType type) {
  // These nine types take TField's blob path, which reads and writes through GetBlobData and
  // SetBlobData; ftOraClob counts as a blob too.
  switch (type) {
    case TFieldType::ftBlob:
    case TFieldType::ftMemo:
    case TFieldType::ftGraphic:
    case TFieldType::ftFmtMemo:
    case TFieldType::ftParadoxOle:
    case TFieldType::ftDBaseOle:
    case TFieldType::ftTypedBinary:
    case TFieldType::ftOraBlob:
    case TFieldType::ftOraClob:
      return true;
    default:
      return false;
  }
}

bool IsStringFieldType(TFieldType type) {
  // ftGuid counts as text here; ftBytes and ftVarBytes do not.
  return type == TFieldType::ftString || type == TFieldType::ftFixedChar ||
         type == TFieldType::ftWideString || type == TFieldType::ftGuid;
}

TFieldType DataSetFieldType(uint8_t engine_type, uint8_t subtype, int* precision) {
  // precision is cleared first, so every result other than BCD leaves 0; a null pointer is
  // allowed.
  if (precision) *precision = 0;
  switch (engine_type) {
    case kFldString:
      return subtype == kSubFixedText ? TFieldType::ftFixedChar : TFieldType::ftString;
    case kFldDate:
      return TFieldType::ftDate;
    case kFldBlob:
      // An unlisted blob subtype falls back to ftBlob.
      switch (subtype) {
        case kSubMemo:
          return TFieldType::ftMemo;
        case kSubFormattedMemo:
          return TFieldType::ftFmtMemo;
        case kSubGraphic:
          return TFieldType::ftGraphic;
        case kSubTypedBinary:
          return TFieldType::ftTypedBinary;
        default:
          return TFieldType::ftBlob;
      }
    case kFldBoolean:
      return TFieldType::ftBoolean;
    case kFldSmallInt:
      return TFieldType::ftSmallint;
    case kFldInteger:
      return subtype == kSubAutoInc ? TFieldType::ftAutoInc : TFieldType::ftInteger;
    case kFldFloat:
      return subtype == kSubMoney ? TFieldType::ftCurrency : TFieldType::ftFloat;
    case kFldBcd:
      if (precision) *precision = 32;
      return TFieldType::ftBCD;
    case kFldBytes:
      return TFieldType::ftBytes;
    case kFldTime:
      return TFieldType::ftTime;
    case kFldTimestamp:
      return TFieldType::ftDateTime;
    case kFldWord:
      return TFieldType::ftWord;
    case kFldType13:
      return TFieldType::ftInteger;
    case kFldVarBytes:
      return TFieldType::ftVarBytes;
    case kFldLargeInt:
    // Engine code 19 and kFldLargeInt both map to ftLargeint.
    case 19:
      return TFieldType::ftLargeint;
    // Codes 20 to 23 map to ftADT, ftArray, ftReference and ftDataSet, and EngineFieldType writes
    // the same numbers back.
    case 20:
      return TFieldType::ftADT;
    case 21:
      return TFieldType::ftArray;
    case 22:
      return TFieldType::ftReference;
    case 23:
      return TFieldType::ftDataSet;
    default:
      return TFieldType::ftUnknown;
  }
}

bool EngineFieldType(TFieldType type, uint8_t* engine_type, uint8_t* subtype) {
  uint8_t t = kFldUnknown;
  // Outputs are written only on success; when the result is false, *engine_type and *subtype keep
  // their old values.
  uint8_t s = kSubNone;
  switch (type) {
    case TFieldType::ftString:
    // ftWideString and ftGuid share plain kFldString, so they read back as ftString.
    case TFieldType::ftWideString:
    case TFieldType::ftGuid:
      t = kFldString;
      break;
    case TFieldType::ftFixedChar:
      t = kFldString;
      s = kSubFixedText;
      break;
    case TFieldType::ftSmallint:
      t = kFldSmallInt;
      break;
    case TFieldType::ftInteger:
      t = kFldInteger;
      break;
    case TFieldType::ftAutoInc:
      t = kFldInteger;
      s = kSubAutoInc;
      break;
    case TFieldType::ftWord:
      t = kFldWord;
      break;
    case TFieldType::ftBoolean:
      t = kFldBoolean;
      break;
    case TFieldType::ftFloat:
      t = kFldFloat;
      break;
    case TFieldType::ftCurrency:
      t = kFldFloat;
      s = kSubMoney;
      break;
    case TFieldType::ftBCD:
      t = kFldBcd;
      break;
    case TFieldType::ftDate:
      t = kFldDate;
      break;
    case TFieldType::ftTime:
      t = kFldTime;
      break;
    case TFieldType::ftDateTime:
      t = kFldTimestamp;
      break;
    case TFieldType::ftBytes:
      t = kFldBytes;
      break;
    case TFieldType::ftVarBytes:
      t = kFldVarBytes;
      break;
    case TFieldType::ftLargeint:
      t = kFldLargeInt;
      break;
    case TFieldType::ftMemo:
      t = kFldBlob;
      s = kSubMemo;
      break;
    case TFieldType::ftGraphic:
      t = kFldBlob;
      s = kSubGraphic;
      break;
    case TFieldType::ftFmtMemo:
      t = kFldBlob;
      s = kSubFormattedMemo;
      break;
    case TFieldType::ftTypedBinary:
      t = kFldBlob;
      s = kSubTypedBinary;
      break;
    case TFieldType::ftBlob:
    // These types use a plain blob with no subtype, so they read back as ftBlob.
    case TFieldType::ftParadoxOle:
    case TFieldType::ftDBaseOle:
    case TFieldType::ftOraBlob:
    case TFieldType::ftOraClob:
      t = kFldBlob;
      break;
    case TFieldType::ftCursor:
      // DataSetFieldType has no case for 17, so this code reads back as ftUnknown.
      t = 17;
      break;
    case TFieldType::ftADT:
      t = 20;
      break;
    case TFieldType::ftArray:
      t = 21;
      break;
    case TFieldType::ftReference:
      t = 22;
      break;
    case TFieldType::ftDataSet:
      t = 23;
      break;
    default:
      // Reached by ftUnknown, ftVariant, ftInterface, ftIDispatch, ftTimeStamp and ftFMTBcd.
      return false;
  }
  *engine_type = t;
  *subtype = s;
  return true;
}

}  // namespace ficha
