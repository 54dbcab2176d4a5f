/*
 * Turns lists of entry descriptions into zip files on disk and profile folders into comparable
 * maps. The entry builders and hostileArchives only fill structures in memory, and nothing reaches
 * the disk until writeZip walks the list with minizip. Raw entries take their payload from
 * deflateRaw and may take their checksum from crcOf, which lets the declared size and checksum
 * differ from the data. NUL bytes in names are put in last, by editing the closed file, because
 * minizip takes names as C strings. The folder side is separate: one function creates a fixed
 * tree, another reads a tree back for comparison.
 */
#include "ArchiveFixtures.h"

#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <minizip/zip.h>
#include <zlib.h>

namespace archivetest {

namespace {

// Turns the '\x01' markers of every name into NUL bytes in the written file.
bool patchNulMarkers(const std::string& path, const std::vector<ZipEntry>& entries)
{
    // This needs the finished file: a zip holds each name twice, in the local header and in the
    // central directory, and the directory is written only on close.
    std::string bytes = readFile(path);
    bool patched = false;
    for (const ZipEntry& entry : entries) {
        if (entry.name.find('\x01') == std::string::npos)
            continue;
        std::string withNul = entry.name;
        // One byte replaces one byte, so the name lengths and offsets recorded in the zip stay
        // right. The checksums cover entry data and not names, so they hold too.
        for (char& c : withNul) {
            if (c == '\x01')
                c = '\0';
        }
        // The search goes on after the first match, because the two copies of the name must agree.
        for (size_t at = bytes.find(entry.name); at != std::string::npos; at = bytes.find(entry.name, at + 1)) {
            bytes.replace(at, entry.name.size(), withNul);
            patched = true;
        }
    }
    if (patched)
        writeFile(path, bytes);
    return true;
}

void snapshotInto(const std::string& root, const std::string& relative, std::map<std::string, std::string>& out)
{
    const std::string folder = relative.empty() ? root : root + "/" + relative;
    // A folder that cannot be opened adds nothing, so the snapshot of a missing root is an empty
    // map, just like that of an empty folder.
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    // The names are gathered and the handle closed before the recursion, so a deep tree never
    // holds more than one directory open.
    std::vector<std::string> names;
    while (struct dirent* item = readdir(dir)) {
        if (strcmp(item->d_name, ".") != 0 && strcmp(item->d_name, "..") != 0)
            names.push_back(item->d_name);
    }
    closedir(dir);
    for (const std::string& name : names) {
        const std::string rel = relative.empty() ? name : relative + "/" + name;
        const std::string full = root + "/" + rel;
        struct stat info;
        // lstat looks at the link itself. With stat, a link to a folder would be walked as a
        // folder, and a link to its own parent would recurse over and over.
        if (lstat(full.c_str(), &info) != 0)
            continue;
        if (S_ISLNK(info.st_mode)) {
            // readlink writes no terminating NUL, so the string is built from the returned length.
            // A failure returns -1 and is recorded as an empty target.
            char target[4096];
            ssize_t length = readlink(full.c_str(), target, sizeof target);
            out[rel] = "<link:" + std::string(target, length > 0 ? size_t(length) : 0) + ">";
        } else if (S_ISDIR(info.st_mode)) {
            // The folder gets a key of its own, otherwise an empty folder would not show in a
            // comparison.
            out[rel] = "<folder>";
            snapshotInto(root, rel, out);
        } else {
            out[rel] = readFile(full);
        }
    }
}

std::string pseudoRandomBytes(size_t count, uint32_t seed)
{
    std::string bytes(count, '\0');
    for (char& c : bytes) {
        // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same bytes on each run. Seed
        // 1 becomes 1015568748, whose top byte is 60, the character '<'. The top byte is used
        // because the low bits of such a generator repeat after short periods. Bytes like these
        // hardly shrink under deflate.
        seed = seed * 1664525u + 1013904223u;
        c = char(seed >> 24);
    }
    return bytes;
}

} // namespace

bool writeZip(const std::string& path, const std::vector<ZipEntry>& entries)
{
    // APPEND_STATUS_CREATE starts the file anew, so a test can write archive after archive to one
    // path.
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip)
        return false;
    bool ok = true;
    for (const ZipEntry& entry : entries) {
        zip_fileinfo info;
        // Zeroing also clears dosDate; minizip uses tmz_date only when that field is 0.
        memset(&info, 0, sizeof info);
        info.tmz_date.tm_year = 2021;
        // Months count from 0, so 5 is June. A fixed time keeps the entries independent of the
        // clock.
        info.tmz_date.tm_mon = 5;
        info.tmz_date.tm_mday = 14;
        info.tmz_date.tm_hour = 10;
        info.external_fa = entry.externalAttributes;
        const bool encrypted = !entry.password.empty();
        // The high byte names the system that made the entry and the low byte the zip version. The
        // default of 20 leaves the high byte 0, so the external attributes are not marked as Unix
        // ones.
        const uLong madeBy = entry.versionMadeBy ? entry.versionMadeBy : 20;
        // Sizes beyond 32 bits need the zip64 fields. The 512 MiB claimed in hostileArchives is
        // 536870912, still below 0xffffffff, so it goes without them.
        const int zip64 = entry.declaredSize > 0xffffffffu ? 1 : 0;
        // Negative window bits mean a bare deflate stream without a zlib header, as zip wants. The
        // raw flag makes minizip write the data as given. For an encrypted entry the checksum must
        // be known here already, because it goes into the encryption header ahead of the data.
        ok = zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, entry.method,
                                     entry.method ? 9 : 0, entry.raw ? 1 : 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                     Z_DEFAULT_STRATEGY, encrypted ? entry.password.c_str() : nullptr,
                                     encrypted ? crcOf(entry.data) : 0, madeBy, encrypted ? 1 : 0, zip64) == ZIP_OK;
        if (ok)
            ok = zipWriteInFileInZip(zip, entry.data.data(), unsigned(entry.data.size())) == ZIP_OK;
        // For a raw entry minizip never sees the unpacked data, so it records the caller's size
        // and checksum unchecked. For other entries it computes both itself and the declared
        // fields are ignored.
        if (ok && entry.raw)
            ok = zipCloseFileInZipRaw64(zip, entry.declaredSize, entry.declaredCrc) == ZIP_OK;
        else if (ok)
            ok = zipCloseFileInZip(zip) == ZIP_OK;
        if (!ok)
            break;
    }
    // This runs after a failed entry as well, since it releases the handle. It also writes the
    // central directory, so it has to come before the markers are patched.
    if (zipClose(zip, nullptr) != ZIP_OK)
        ok = false;
    return ok && patchNulMarkers(path, entries);
}

ZipEntry folderEntry(const std::string& name)
{
    ZipEntry entry;
    entry.name = name;
    // There is no data to deflate, so the entry is stored. The separator at the end of the name is
    // what marks a folder, and the caller has to supply it.
    entry.method = 0;
    return entry;
}

ZipEntry fileEntry(const std::string& name, const std::string& data)
{
    ZipEntry entry;
    entry.name = name;
    entry.data = data;
    return entry;
}

ZipEntry symlinkEntry(const std::string& name, const std::string& target)
{
    ZipEntry entry = fileEntry(name, target);
    entry.method = 0;
    // 3 in the high byte stands for Unix, so the attributes below are read as a Unix mode. The
    // value is 768 + 30 = 798.
    entry.versionMadeBy = (3u << 8) | 30u;
    // The Unix mode sits in the upper 16 bits: 0120777 is 0xA1FF, which gives 0xA1FF0000. The cast
    // comes before the shift because that value does not fit a 32-bit int. The link's target
    // travels as the entry's data.
    entry.externalAttributes = (unsigned long)(S_IFLNK | 0777) << 16;
    return entry;
}

std::string deflateRaw(const std::string& data)
{
    z_stream stream;
    memset(&stream, 0, sizeof stream);
    if (deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::string();
    // deflateBound needs the initialised stream. A buffer of that size lets the single Z_FINISH
    // call below take the whole input and end the stream.
    std::string out(deflateBound(&stream, uLong(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return result == Z_STREAM_END ? out : std::string();
}

unsigned long crcOf(const std::string& data)
{
    // The inner call returns zlib's starting value. Empty data therefore gives 0.
    return crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()));
}

std::vector<HostileArchive> hostileArchives(const std::string& outside)
{
    // Leading with this entry satisfies the import rule, so a refusal has to come from what
    // follows it.
    const ZipEntry top = folderEntry("p.tyProfile\\");
    auto archive = [&top](const std::string& label, std::vector<ZipEntry> more) {
        HostileArchive hostile{label, {top}, false};
        hostile.entries.insert(hostile.entries.end(), more.begin(), more.end());
        return hostile;
    };

    std::vector<HostileArchive> list;
    // One step down and two up: the file would land beside the destination, in its parent folder.
    list.push_back(archive("parent with backslashes", {fileEntry("p.tyProfile\\..\\..\\evil.txt", "x")}));
    list.push_back(archive("parent with slashes", {fileEntry("p.tyProfile/../../evil.txt", "x")}));
    // Here the climbing name belongs to a folder entry and the file after it is harmless, so
    // folder names need the check as well.
    list.push_back(archive("parent folder entry", {folderEntry("..\\"), fileEntry("p.tyProfile\\ok.txt", "x")}));
    list.push_back(archive("absolute name", {fileEntry(outside + "/evil.txt", "x")}));
    list.push_back(archive("rooted backslash name", {fileEntry("\\evil.txt", "x")}));
    list.push_back(archive("drive-rooted name", {fileEntry("C:\\evil.txt", "x")}));
    list.push_back(archive("drive-relative name", {fileEntry("C:evil.txt", "x")}));
    // The escape ends at the dot, which is no hex digit. Once patched, a reader that stops at the
    // NUL sees only "p.tyProfile\evil", while the recorded length also covers the parent steps
    // behind it.
    list.push_back(archive("NUL in a name", {fileEntry("p.tyProfile\\evil\x01.txt\\..\\..\\x", "x")}));
    std::string longName = "p.tyProfile";
    while (longName.size() < 1024)
        longName += "\\" + std::string(200, 'a');
    // Each round adds 201 bytes to the first 11: five rounds give 1016, the sixth 1217, which is
    // cut to 1024. That is one byte more than the longest name the reader tests expect to extract.
    longName.resize(1024);
    list.push_back(archive("name of 1024 bytes", {fileEntry(longName, "x")}));
    list.push_back(archive("symlink entry", {symlinkEntry("p.tyProfile\\link", outside)}));
    ZipEntry secret = fileEntry("p.tyProfile\\secret.txt", "hidden content");
    secret.password = "password";
    list.push_back(archive("encrypted entry", {secret}));

    // A single entry that claims more than the cap: refused before its data
    // is read.
    const std::string megabyte(1 << 20, '\0');
    ZipEntry huge;
    huge.name = "p.tyProfile\\huge.bin";
    huge.raw = true;
    huge.data = deflateRaw(megabyte);
    // The cast keeps the shift in 64 bits. The packed data really holds 1 MiB, while the entry
    // claims 536870912 bytes.
    huge.declaredSize = uint64_t(512) << 20;
    huge.declaredCrc = 0;
    list.push_back(archive("entry larger than the cap", {huge}));

    // A real bomb: 300 entries of 1 MiB of zeros, about 1 KiB each packed.
    HostileArchive bomb = archive("zip bomb", {});
    ZipEntry chunk;
    chunk.raw = true;
    // The packed megabyte is reused, this time with its true size and checksum. Each entry is
    // honest by itself, and only the sum of 300 MiB is excessive.
    chunk.data = huge.data;
    chunk.declaredSize = megabyte.size();
    chunk.declaredCrc = crcOf(megabyte);
    for (int i = 0; i < 300; ++i) {
        chunk.name = "p.tyProfile\\zeros" + std::to_string(i) + ".bin";
        bomb.entries.push_back(chunk);
    }
    bomb.large = true;
    list.push_back(bomb);

    HostileArchive many = archive("too many entries", {});
    // With the leading profile folder the archive holds 10001 entries, none of which carries data.
    for (int i = 0; i < 10000; ++i)
        many.entries.push_back(folderEntry("p.tyProfile\\" + std::to_string(i) + "\\"));
    many.large = true;
    list.push_back(many);
    return list;
}

std::string makeProfileFolder(const std::string& parent, const std::string& uuid)
{
    const std::string root = parent + "/" + uuid + ".tyProfile";
    // Parents stand ahead of their children because mkdir creates one level at a time. The parent
    // folder itself must exist already.
    for (const std::string& folder :
         {root, root + "/0,0", root + "/0,0/CustomImages", root + "/1,2", root + "/1,2/CustomImages",
          root + "/Profiles", root + "/Profiles/5D6E7F80-0000-4000-8000-000000000002.tyProfile", root + "/Empty"})
        mkdir(folder.c_str(), 0755);
    writeFile(root + "/manifest.json", R"({"Actions":{},"Name":"Fixture","Version":"1.0"})");
    // The two images differ in seed and size, so mixing them up would show in a snapshot.
    writeFile(root + "/0,0/CustomImages/state0.png", pseudoRandomBytes(300, 1));
    writeFile(root + "/1,2/CustomImages/state1.png", pseudoRandomBytes(10000, 2));
    writeFile(root + "/Profiles/5D6E7F80-0000-4000-8000-000000000002.tyProfile/manifest.json",
              R"({"Actions":{},"Name":"Sub","Version":"1.0"})");
    writeFile(root + "/empty.txt", "");
    return root;
}

std::map<std::string, std::string> snapshot(const std::string& root)
{
    std::map<std::string, std::string> out;
    // The empty relative path stands for the root itself, which gets no key. Keys are relative to
    // it, so trees in different places can be compared.
    snapshotInto(root, std::string(), out);
    return out;
}

} // namespace archivetest
