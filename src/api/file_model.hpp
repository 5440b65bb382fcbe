// One row of the file listing.
#pragma once

#include <cstdint>
#include <string>

namespace vandrel::api {

struct FileModel {
    std::string FileName;     // the entry's name as the directory gives it
    std::int64_t CreateTime;  // last modification, whole Unix seconds rounded down
};

}  // namespace vandrel::api
