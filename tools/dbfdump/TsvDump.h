#pragma once
// The engine's diagnostic dump: a table's live records as UTF-8 TSV.
#include <cstdio>
#include <string>

#include "dbase/Table.h"

namespace dbfdump {

// Writes the field names, then one line per live record, to out. Several threads decode
// records at once; the output keeps the records' order.
dbase::Result<void> writeTsv(const dbase::Table& table, std::FILE* out, unsigned threads);

// The same into a string (tests).
dbase::Result<std::string> tsvText(const dbase::Table& table, unsigned threads = 1);

// Appends text with tab, newline, CR and backslash escaped as \t, \n, \r, \\.
void appendEscaped(std::string& out, const std::string& text);

} // namespace dbfdump
