#pragma once
#include <cstdint>

#include "data/WideString.h"

namespace data {

class TDataSet;

enum class TFieldType {
    ftString,  // C
    ftBCD,     // N: exact decimal text, never a binary float
    ftFloat,   // F: kept as exact decimal text too
    ftDate,    // D
    ftBoolean, // L
    ftMemo,    // M
    ftBlob,    // B, G
    ftUnknown, // a field type the engine does not know: raw text, read-only
};

// One field of an open dataset, bound to the dataset's current record (or its edit buffer
// while editing).
class TField {
public:
    TField(TDataSet& dataSet, int index, WideString name, TFieldType type, int size, int decimals, bool readOnly);

    int Index() const { return m_index; }
    const WideString& FieldName() const { return m_name; }
    TFieldType DataType() const { return m_type; }
    int Size() const { return m_size; } // width in the record (C, N, F), 0 otherwise
    int decimals() const { return m_decimals; }
    bool ReadOnly() const { return m_readOnly; }

    const WideString& DisplayLabel() const { return m_displayLabel; } // empty by default
    void setDisplayLabel(const WideString& label) { m_displayLabel = label; }
    // The label, or the name when there is none: the grid's column title.
    const WideString& DisplayName() const { return m_displayLabel.empty() ? m_name : m_displayLabel; }

    // Of the current record (or the edit buffer while editing).
    bool IsNull() const;
    // The value as text ("" when null; an invalid cell's raw text), a date as YYYY-MM-DD.
    WideString AsString() const;
    // What the grid shows (DisplayText) and what an editor starts from (Text): the value's
    // text in the platform's short forms, a date as yyyy/MM/dd (this build's Japanese short
    // date form). The fields have no display or edit formats of their own.
    WideString DisplayText() const;
    WideString Text() const { return DisplayText(); }
    bool isValid() const; // false when the stored bytes do not parse as the type

    // Assigns a value to the edit buffer: the dataset must be in edit or insert state (a
    // bound control puts it there first). The value is checked at once; EDatabaseError
    // (ValueRefused) when it does not fit. "" means blank.
    void setAsString(const WideString& value);
    // Throws the refusal setAsString would meet for this value, without assigning it.
    void checkValue(const WideString& value) const;
    // The bytes a text takes in the field's record (a text field's editor stops at Size()):
    // in the table's code page, trailing spaces not counted (they are the field's padding); a
    // character the code page cannot hold counts one byte here, and setAsString refuses it,
    // saying which.
    int textBytes(const WideString& text) const;
    // Throws the refusal (EDatabaseError, ReadOnly) that any value assigned to the current
    // record's field would meet, before an editor is opened on it: the table cannot be
    // changed, the field's type cannot be edited, or its value could not be read in full (a
    // memo whose text is missing or cut off), which an editor would post back as less.
    void checkEditable() const;
    void setText(const WideString& text) { setAsString(text); }
    void Clear() { setAsString(WideString()); }

private:
    TDataSet& m_dataSet;
    int m_index;
    WideString m_name;
    TFieldType m_type;
    int m_size;
    int m_decimals;
    bool m_readOnly;
    WideString m_displayLabel;
};

} // namespace data
