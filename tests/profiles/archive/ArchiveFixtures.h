// Zip files made for the archive tests (and the fuzzing seeds) with minizip
// directly, so that they can hold what our own writer never writes: "/"
// names, missing folder entries, hostile names, symlink and encrypted
// entries, sizes that lie and zip bombs. Also a small profile folder tree and
// a snapshot of a folder tree for comparisons.
#pragma once

#include "support/TestSupport.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace archivetest {

struct ZipEntry
{
    std::string name; // a '\x01' in it becomes a NUL byte in the file
    std::string data;
    int method = 8; // deflate; 0 stores
    unsigned long versionMadeBy = 0;
    unsigned long externalAttributes = 0;
    std::string password; // encrypts the entry when not empty
    // A raw entry: data is already deflated and the entry declares this
    // uncompressed size and checksum.
    bool raw = false;
    uint64_t declaredSize = 0;
    unsigned long declaredCrc = 0;
};

// Writes the entries in order into a new zip file; false when minizip fails.
bool writeZip(const std::string& path, const std::vector<ZipEntry>& entries);

ZipEntry folderEntry(const std::string& name);
ZipEntry fileEntry(const std::string& name, const std::string& data);
// An entry that a Unix zip tool writes for a symlink to target.
ZipEntry symlinkEntry(const std::string& name, const std::string& target);

std::string deflateRaw(const std::string& data);
unsigned long crcOf(const std::string& data);

// A hostile archive: its first entry is a valid profile folder, so that only
// the extraction can refuse it. large ones are too big for fuzzing seeds.
struct HostileArchive
{
    std::string label;
    std::vector<ZipEntry> entries;
    bool large = false;
};

// outside is a folder beside the extraction folder: an absolute entry name
// points into it.
std::vector<HostileArchive> hostileArchives(const std::string& outside);

// Creates parent/<uuid>.tyProfile with a manifest, a key folder with a
// custom image, a sub-profile, an empty file, a file larger than one copy
// chunk and an empty folder; returns its path.
std::string makeProfileFolder(const std::string& parent, const std::string& uuid);

// Every entry below root (hidden ones too) by relative path: a file's bytes,
// "<folder>" or "<link:target>" otherwise.
std::map<std::string, std::string> snapshot(const std::string& root);

using ::readFile;
using ::writeFile;

} // namespace archivetest
