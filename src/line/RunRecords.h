// The records of a CRunTable as JSON objects and as CSV lines. Every text
// is the store's, escaped as each format requires; a number the record
// lacks, and any column the store's version lacks, is null (empty in CSV).
// Each record also carries `started_local`, its start in local time.
#ifndef TORVI_LINE_RUN_RECORDS_H
#define TORVI_LINE_RUN_RECORDS_H

#include <nlohmann/json.hpp>
#include <string>

#include "line/LineStore.h"

using Json = nlohmann::ordered_json;

Json RecordsJson(const CRunTable& table);
std::string RecordsCsv(const CRunTable& table);

// JSON text that is valid whatever bytes the store's texts hold: a byte
// that is no UTF-8 becomes U+FFFD.
std::string JsonText(const Json& value);

#endif
