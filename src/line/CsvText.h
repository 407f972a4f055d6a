// The records as a spreadsheet reads them: RFC 4180 lines, every field
// quoted, and a field that a spreadsheet would take for a formula (it
// begins with = + - @, a tab or a carriage return) led by a quote mark, so
// that a device's name or a reason is shown and never run.
#ifndef TORVI_LINE_CSV_TEXT_H
#define TORVI_LINE_CSV_TEXT_H

#include <string>
#include <vector>

std::string CsvField(const std::string& text);
// The fields as one line, ended by CR LF.
std::string CsvLine(const std::vector<std::string>& fields);

#endif
