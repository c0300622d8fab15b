// The independent archive readers: Python's zipfile, Info-ZIP unzip, Debian's arj and 7-Zip.
// A reader that cannot read an archive fails the running test (and what it returns then matches
// no comment); the integrity checks give the reader's verdict instead.
#pragma once

#include <string>

namespace vorn::testing {

/// The archive comment of a ZIP file, byte for byte, as Python's zipfile reads it after it has
/// checked every entry's CRC and found at least one entry.
std::string zipComment(const std::string& path);
/// The exit status of `unzip -tq`: 0 when every entry tests good.
int unzipTestStatus(const std::string& path);

/// The comment of an ARJ archive as Debian's arj lists it: raw, between the "Archive created:"
/// line and the column header. arj takes wildcards in names, so it reads a copy of the archive
/// under a plain name.
std::string arjListedComment(const std::string& path);
/// Does `arj t` find every entry good (read through a copy, as above)?
bool arjTests(const std::string& path);

/// The comment as 7-Zip shows it (`7z l -slt`: the lines between "{" and "}" after
/// "Comment = "); empty when it shows none.
std::string sevenZipComment(const std::string& path);
/// Does `7z t` find every entry good?
bool sevenZipTests(const std::string& path);

}  // namespace vorn::testing
