// One read API record written as a compact JSON document on its own, through
// the same writer the snapshot uses: lets the tests and the fuzz targets
// compare a decoded record with what is written back out.
#pragma once

#include <string>

#include "read/json_write.h"

namespace ludrix {

template <class Record>
std::string record_json(const Record& record) {
  json_write::Buffer buffer;
  json_write::Writer writer(buffer);
  json_write::write(writer, record);
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace ludrix
