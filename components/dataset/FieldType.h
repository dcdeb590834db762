// Dataset field types, and how they map to and from the engine's field-type
// codes (common/FieldTypeCodes.h).
#pragma once

#include <cstdint>
#include <string_view>

namespace ficha {

enum class TFieldType : uint8_t {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftCursor,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
  ftOraBlob,
  ftOraClob,
  ftVariant,
  ftInterface,
  ftIDispatch,
  ftGuid,
  ftTimeStamp,
  ftFMTBcd,
};

// "String", "Integer", ...: the type's name without "ft", for messages.
std::string_view FieldTypeName(TFieldType type);

bool IsBlobFieldType(TFieldType type);
// ftString, ftFixedChar, ftWideString, ftGuid.
bool IsStringFieldType(TFieldType type);

// The dataset type of an engine field, or ftUnknown for the engine types
// that a dataset does not expose (0, 14, 16, 17, above 23). *precision
// receives 32 for BCD fields, else 0.
TFieldType DataSetFieldType(uint8_t engine_type, uint8_t subtype, int* precision = nullptr);

// The engine type and subtype of a dataset type, as parameters and
// restructured fields take them; false for the unsupported types.
bool EngineFieldType(TFieldType type, uint8_t* engine_type, uint8_t* subtype);

}  // namespace ficha
