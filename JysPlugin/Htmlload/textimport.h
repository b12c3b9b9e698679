// Importing the records of a text file into a base through dbManage: the
// file opens as a text base whose columns are read as the base's fields.
#pragma once

#include <string>

// 0, or the first error code of opening the text file, opening the base,
// preparing the text base and the import.
int ImportTextFile(const std::string& basePath, const std::string& textPath);
