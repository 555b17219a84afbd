// What the command hands back: the summary (text or JSON), the tables as CSV files, one
// workbook with charts, the saved model. Every file is written to a temporary beside its
// destination and renamed into place, so no destination is ever left half written.
#pragma once

#include <string>
#include <vector>

#include "analysis.h"

namespace lxcli {

std::string SummaryText(const nlohmann::json& summary);

// Writes content to a temporary in the same directory and renames it to path. Throws
// InputError naming the file when it cannot be written.
void WriteFileAtomically(const std::string& path, const std::string& content);

std::string TableCsv(const NamedTable& table);

// All files are prepared before the first rename.
void WriteCsvDirectory(const std::string& directory, const std::vector<NamedTable>& tables);

void WriteWorkbook(const std::string& path, const Analysis& analysis);

}  // namespace lxcli
