/*
 * Gives access to one column of a dataset by its index. The field stores no value: reads fetch the
 * dataset's current cell anew, and assignments and checks are passed to the dataset, which must
 * outlive the field.
 */
#include "data/TField.h"

#include "DisplayForm.h"
#include "data/TDataSet.h"

namespace data {

TField::TField(TDataSet& dataSet, int index, WideString name, TFieldType type, int size, int decimals, bool readOnly)
    : m_dataSet(dataSet)
    , m_index(index)
    , m_name(std::move(name))
    , m_type(type)
    , m_size(size)
    , m_decimals(decimals)
    , m_readOnly(readOnly)
{
}

bool TField::IsNull() const { return m_dataSet.currentCell(m_index).state == dbase::CellState::Null; }

WideString TField::AsString() const { return widen(m_dataSet.currentCell(m_index).text); }

WideString TField::DisplayText() const { return displayForm(m_type, m_dataSet.currentCell(m_index)); }

// Only a cell whose bytes do not parse fails; Null and Unavailable cells count as valid.
bool TField::isValid() const { return m_dataSet.currentCell(m_index).state != dbase::CellState::Invalid; }

void TField::checkEditable() const { m_dataSet.checkAssignable(m_index); }

void TField::setAsString(const WideString& value) { m_dataSet.assignField(m_index, value); }

void TField::checkValue(const WideString& value) const { m_dataSet.checkValue(m_index, value); }

int TField::textBytes(const WideString& text) const { return m_dataSet.textBytes(text); }

} // namespace data
