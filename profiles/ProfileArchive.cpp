/*
 * Packs files and folder trees into zip archives and unpacks them again through minizip, with
 * limits on name length, entry count and unpacked bytes. Writing runs from openWriter through the
 * add methods to closeWriter; a failed add marks the Writer, and a newly created archive replaces
 * the file at its path only when closeWriter commits it. Reading runs from openReader through
 * listing or extraction to closeReader; these steps share minizip's single current-entry position,
 * and the Reader carries its extracted totals from call to call. Extraction checks an entry before
 * writing it and walks down from the destination by descriptor. unpackProfile combines both
 * reading steps: it recognises a profile by the first listed entry, unpacks the archive and
 * returns the folder.
 */
#include "profiles/ProfileArchive.h"

#include "foundation/DebugLog.h"
#include "foundation/orv/OrvFile.h"
#include "profiles/KTXProfileParser.h"

#include <QSaveFile>
#include <QString>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unordered_set>

#include <minizip/unzip.h>
#include <minizip/zip.h>

ORV_DBG_MODULE("ProfileArchive")

namespace {

constexpr size_t kChunkBytes = 4096;
// A size above 4294967295 does not fit the 32-bit size fields of a plain zip entry, so addFile
// asks for the zip64 form beyond it.
constexpr uint64_t kZip64Threshold = 0xffffffffu;
// Bit 0 of an entry's general purpose flags marks its data as encrypted.
constexpr unsigned long kEncryptedFlags = 0x1;
// The high byte of an entry's "version made by" names the host system. With 3, Unix, the upper 16
// bits of the external attributes hold the file mode, which acceptEntry uses to recognise
// symlinks.
constexpr unsigned long kHostUnix = 3;

// An open descriptor that is closed when the scope ends.
class Descriptor
{
public:
    // Takes ownership of the descriptor; a negative number means that nothing is held.
    explicit Descriptor(int fd = -1) : mFd(fd) {}
    ~Descriptor()
    {
        if (mFd >= 0)
            ::close(mFd);
    }
    // Copying is ruled out because two owners would close the same number twice, and the second
    // close could hit a descriptor opened in between.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return mFd; }
    // Closes the held descriptor before taking the new one, so it must not be given the number it
    // already holds.
    void reset(int fd)
    {
        if (mFd >= 0)
            ::close(mFd);
        mFd = fd;
    }
    // Closes now and reports whether closing succeeded.
    bool close()
    {
        int fd = mFd;
        // Cleared before closing, so the destructor does not close the number again even when this
        // close fails. Holding nothing counts as success.
        mFd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int mFd;
};

// Opens an existing regular file for reading without ever blocking on a FIFO
// or a device: anything else is refused.
int openRegularFileForReading(const std::string& path, struct stat* info)
{
    int fd = OrvFile_Open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    // The type is checked on the open descriptor, not on the path, so the file examined is the
    // very one that will be read.
    if (fstat(fd, info) != 0 || !S_ISREG(info->st_mode)) {
        ::close(fd);
        // Set after the close, which may change errno itself; addFile turns this value into its
        // message.
        errno = EINVAL;
        return -1;
    }
    // The flag was needed just for the open; the descriptor is handed out in ordinary blocking
    // mode.
    int flags = fcntl(fd, F_GETFL);
    if (flags != -1)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// --- File access for minizip ----------------------------------------------

// Archives opened by their path. Reading takes only a regular file.
voidpf ZCALLBACK openArchiveByPath(voidpf, const void* filename, int mode)
{
    if (!filename)
        return nullptr;
    const std::string path = static_cast<const char*>(filename);
    // The mask keeps the read and write bits. Appending asks for both together, so it does not
    // match plain reading and goes on to the tests below.
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ) {
        struct stat info;
        int fd = openRegularFileForReading(path, &info);
        if (fd < 0)
            return nullptr;
        // From here the stream owns the descriptor. When fdopen fails nobody owns it, so it has to
        // be closed by hand.
        FILE* file = fdopen(fd, "rb");
        if (!file)
            ::close(fd);
        return file;
    }
    // Appending needs a file that is already there and must keep its bytes, hence "r+b"; the "wb"
    // mode below would empty it.
    if (mode & ZLIB_FILEFUNC_MODE_EXISTING)
        return OrvFile_FOpen(path, "r+b", false);
    if (mode & ZLIB_FILEFUNC_MODE_CREATE)
        return OrvFile_FOpen(path, "wb", false);
    return nullptr;
}

zlib_filefunc64_def pathFileFunctions()
{
    zlib_filefunc64_def functions;
    // Fills in minizip's stdio functions first and then replaces just the open call. The
    // replacement must therefore return a FILE*, because the remaining functions work on one.
    fill_fopen64_filefunc(&functions);
    functions.zopen64_file = openArchiveByPath;
    return functions;
}

// A new archive is written into a QSaveFile, which is already open and
// stands in for the stream; it is committed or discarded by closeWriter.
voidpf ZCALLBACK saveFileOpen(voidpf opaque, const void*, int)
{
    // The pointer set as opaque in saveFileFunctions becomes the stream, which is why the
    // callbacks below can cast it back to QSaveFile.
    return opaque;
}

uLong ZCALLBACK saveFileRead(voidpf, voidpf, void*, uLong)
{
    // A new archive is written without reading anything back, so a read yields no bytes.
    return 0;
}

uLong ZCALLBACK saveFileWrite(voidpf, voidpf stream, const void* buffer, uLong size)
{
    qint64 written = static_cast<QSaveFile*>(stream)->write(static_cast<const char*>(buffer), qint64(size));
    // An error is -1, which would turn into a huge count in the unsigned return type; 0 reaches
    // minizip as a short write instead.
    return written < 0 ? 0 : uLong(written);
}

ZPOS64_T ZCALLBACK saveFileTell(voidpf, voidpf stream)
{
    return ZPOS64_T(static_cast<QSaveFile*>(stream)->pos());
}

// Minizip goes back to an entry's header to fill in checksum and sizes once the data is written,
// so the target has to be seekable.
long ZCALLBACK saveFileSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto* file = static_cast<QSaveFile*>(stream);
    qint64 base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        base = file->pos();
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        base = file->size();
    else if (origin != ZLIB_FILEFUNC_SEEK_SET)
        return -1;
    // The offset counts from the chosen base: with position 100, an offset of 20 from the current
    // position seeks to 120.
    return file->seek(base + qint64(offset)) ? 0 : -1;
}

int ZCALLBACK saveFileClose(voidpf, voidpf)
{
    // Reports success but leaves the file open, since closeWriter still has to flush and commit it
    // after zipClose.
    return 0;
}

int ZCALLBACK saveFileError(voidpf, voidpf stream)
{
    return static_cast<QSaveFile*>(stream)->error() != QFileDevice::NoError ? 1 : 0;
}

zlib_filefunc64_def saveFileFunctions(QSaveFile* file)
{
    zlib_filefunc64_def functions;
    functions.zopen64_file = saveFileOpen;
    functions.zread_file = saveFileRead;
    functions.zwrite_file = saveFileWrite;
    functions.ztell64_file = saveFileTell;
    functions.zseek64_file = saveFileSeek;
    functions.zclose_file = saveFileClose;
    functions.zerror_file = saveFileError;
    // Only the bare pointer is kept, so the QSaveFile must outlive the zip handle. Moving the
    // owning unique_ptr into a Writer does not move the object, and the pointer stays valid.
    functions.opaque = file;
    return functions;
}

// --- Entry times ----------------------------------------------------------

// The entry time of a file or folder: its last modification in local time.
// When that cannot be read (or the zip format cannot hold it) the DOS date
// and time are 0: minizip computes month + 1, which wraps to 0 here.
zip_fileinfo entryTimeOf(const std::string& path)
{
    zip_fileinfo info;
    // A dosDate of 0 tells minizip to work out the date from tmz_date.
    memset(&info, 0, sizeof info);
    // Set before the checks, so the early returns below carry the "no time" value that entryTime
    // recognises as dosDate 0.
    info.tmz_date.tm_mon = UINT_MAX;
    struct stat status;
    struct tm local;
    if (stat(path.c_str(), &status) != 0)
        return info;
    time_t modified = status.st_mtime;
    // A DOS date keeps the year as 7 bits counted from 1980, which gives 1980 to 2107.
    if (!localtime_r(&modified, &local) || local.tm_year + 1900 < 1980 || local.tm_year + 1900 > 2107)
        return info;
    info.tmz_date.tm_sec = uInt(local.tm_sec);
    info.tmz_date.tm_min = uInt(local.tm_min);
    info.tmz_date.tm_hour = uInt(local.tm_hour);
    info.tmz_date.tm_mday = uInt(local.tm_mday);
    // Months count from 0 in both structures, but the year is stored in full: a tm_year of 124
    // becomes 2024.
    info.tmz_date.tm_mon = uInt(local.tm_mon);
    info.tmz_date.tm_year = uInt(local.tm_year + 1900);
    return info;
}

// The time of an entry as the system counts it; false when the entry has
// none.
bool entryTime(const unz_file_info64& info, struct timespec* time)
{
    // The counterpart of entryTimeOf's fallback: an entry stored without a time leaves the
    // extracted file with the time of its writing.
    if (info.dosDate == 0)
        return false;
    struct tm local;
    memset(&local, 0, sizeof local);
    local.tm_sec = int(info.tmu_date.tm_sec);
    local.tm_min = int(info.tmu_date.tm_min);
    local.tm_hour = int(info.tmu_date.tm_hour);
    local.tm_mday = int(info.tmu_date.tm_mday);
    local.tm_mon = int(info.tmu_date.tm_mon);
    // Minizip gives the full year while struct tm counts from 1900, so 2024 becomes 124.
    local.tm_year = int(info.tmu_date.tm_year) - 1900;
    // Zip entries do not say whether daylight saving applied; -1 lets mktime decide from the local
    // rules for that date.
    local.tm_isdst = -1;
    time_t seconds = mktime(&local);
    if (seconds == time_t(-1))
        return false;
    time->tv_sec = seconds;
    // Zip times have no fraction and step in two seconds, so a file changed at 10:15:31 comes back
    // as 10:15:30.
    time->tv_nsec = 0;
    return true;
}

// Sets the modification time of an open file or folder; its last-access time
// stays. A time that cannot be set is ignored.
void setModificationTime(int fd, const unz_file_info64& info)
{
    // futimens expects the access time first and the modification time second.
    struct timespec times[2];
    if (!entryTime(info, &times[1]))
        return;
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    futimens(fd, times);
}

// --- Writing ----------------------------------------------------------------

// The entry name of a file under a prefix, built with "\" whatever the
// system's separator.
std::string entryNameUnder(const std::string& prefix, const std::string& fileName)
{
    std::string name;
    // With the parts "Mods" and "Old" and the file "a.txt" the result is Mods\Old\a.txt; without
    // parts it is the bare file name.
    for (const std::string& part : OrvFile_SplitPath(prefix)) {
        name += part;
        name += '\\';
    }
    return name + fileName;
}

std::string childPath(const std::string& folder, const std::string& name)
{
    // Avoids a doubled separator: "/" and "a" give "/a", not "//a".
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

bool isLinkToFolder(const std::string& path)
{
    struct stat link;
    // lstat looks at the link itself, where stat would report its target. A link to a file does
    // not count here.
    return lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && OrvFile_DirectoryExists(path);
}

// --- Reading ----------------------------------------------------------------

struct Entry
{
    unz_file_info64 info;
    std::string name;

    // Only the last character of the name decides, and either separator will do, since archives
    // made here use "\" and others commonly use "/". An empty name is not a folder.
    bool isFolder() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
};

// Reads the information and the whole name of the entry the reader stands
// on. False, logged, when it cannot be read or the name is too long to read
// whole.
bool readCurrentEntry(void* zip, const std::string& archive, Entry* entry)
{
    // One byte more than the longest accepted name, which leaves room for the terminator.
    char buffer[ProfileArchive::kMaxEntryNameBytes + 1];
    if (unzGetCurrentFileInfo64(zip, &entry->info, buffer, sizeof buffer, nullptr, 0, nullptr, 0) != UNZ_OK) {
        KTXLOG("The archive %s is damaged: an entry cannot be read", archive.c_str());
        return false;
    }
    // size_filename is the length stored in the archive, even when the buffer received just the
    // beginning of a longer name.
    if (entry->info.size_filename > ProfileArchive::kMaxEntryNameBytes) {
        KTXLOG("The archive %s holds an entry name of %lu bytes; at most %zu are read", archive.c_str(),
               entry->info.size_filename, ProfileArchive::kMaxEntryNameBytes);
        return false;
    }
    // Copied by length, not up to the first NUL, so that acceptEntry can see a NUL inside the
    // name.
    entry->name.assign(buffer, entry->info.size_filename);
    return true;
}

// Whether the entry may be extracted below the destination at all; a refusal
// is logged.
bool acceptEntry(const Entry& entry, const std::string& destination, const std::string& archive)
{
    // Stays null when no test applies; otherwise the first matching test supplies the reason for
    // the log.
    const char* refusal = nullptr;
    // NUL comes first because system calls would stop there and use a different name from the one
    // checked. For the symlink test, attributes of 0xA1FF0000 shifted by 16 give 0xA1FF, whose
    // type bits 0xA000 are S_IFLNK.
    if (entry.name.find('\0') != std::string::npos)
        refusal = "its name holds a NUL byte";
    else if (entry.info.flag & kEncryptedFlags)
        refusal = "it is encrypted";
    else if ((entry.info.version >> 8) == kHostUnix && ((entry.info.external_fa >> 16) & S_IFMT) == S_IFLNK)
        refusal = "it is a symlink";
    else if (!OrvFile_JoinChecked(destination, entry.name, nullptr))
        refusal = "its name leads outside the destination folder";
    if (refusal) {
        KTXLOG("Refused the entry \"%s\" of the archive %s: %s", entry.name.c_str(), archive.c_str(), refusal);
        return false;
    }
    return true;
}

// The folder components of an entry name and, for a file entry, its file
// name. The name has passed acceptEntry: no "..", not absolute.
void splitEntryName(const Entry& entry, std::vector<std::string>* folders, std::string* fileName)
{
    folders->clear();
    // From "a/./b/c.txt" the folders are a and b and the file name is c.txt. For the folder entry
    // "a/b/" both parts stay in the list and the file name is empty.
    for (const std::string& part : OrvFile_SplitPath(entry.name)) {
        if (part != ".")
            folders->push_back(part);
    }
    fileName->clear();
    // A file entry made up of "." parts alone leaves the file name empty; openat refuses an empty
    // name, so its extraction fails.
    if (!entry.isFolder() && !folders->empty()) {
        *fileName = folders->back();
        folders->pop_back();
    }
}

bool writeAll(int fd, const char* data, size_t length)
{
    // One write may take fewer bytes than asked, so the rest is offered again. A length of 0
    // succeeds at once.
    while (length > 0) {
        ssize_t put = write(fd, data, length);
        if (put < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as failure too, or the loop could spin without progress.
        if (put <= 0)
            return false;
        data += put;
        length -= size_t(put);
    }
    return true;
}

bool isEmptyFolder(const std::string& path)
{
    DIR* folder = opendir(path.c_str());
    // A folder that cannot be read counts as not empty, which makes unpackProfile refuse it.
    if (!folder)
        return false;
    bool empty = true;
    while (struct dirent* item = readdir(folder)) {
        if (strcmp(item->d_name, ".") != 0 && strcmp(item->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    closedir(folder);
    return empty;
}

} // namespace

// --- Writer and reader ------------------------------------------------------

ProfileArchive::Writer::Writer() = default;

ProfileArchive::Writer::~Writer()
{
    reset();
}

ProfileArchive::Writer::Writer(Writer&& other) noexcept
    : level(other.level), handle(other.handle), target(std::move(other.target)), path(std::move(other.path)),
      failed(other.failed)
{
    // Only one Writer may hold the handle; without this line the destructor of the moved-from
    // object would close it too.
    other.handle = nullptr;
}

ProfileArchive::Writer& ProfileArchive::Writer::operator=(Writer&& other) noexcept
{
    if (this != &other) {
        // An archive still open in this object is discarded first, as in the destructor.
        reset();
        level = other.level;
        handle = other.handle;
        target = std::move(other.target);
        path = std::move(other.path);
        failed = other.failed;
        other.handle = nullptr;
    }
    return *this;
}

void ProfileArchive::Writer::reset()
{
    if (handle) {
        KTXLOG("The archive %s was not closed: discarded", path.c_str());
        // zipClose still writes the archive's directory through the save file, so it has to run
        // before target is released below.
        zipClose(handle, nullptr);
        handle = nullptr;
    }
    target.reset(); // an uncommitted QSaveFile removes its temporary file
}

ProfileArchive::Reader::Reader() = default;

ProfileArchive::Reader::~Reader()
{
    reset();
}

// The totals move along with the handle, so the limits keep counting over the whole life of an
// open archive.
ProfileArchive::Reader::Reader(Reader&& other) noexcept
    : handle(other.handle), path(std::move(other.path)), entriesExtracted(other.entriesExtracted),
      bytesExtracted(other.bytesExtracted)
{
    other.handle = nullptr;
}

ProfileArchive::Reader& ProfileArchive::Reader::operator=(Reader&& other) noexcept
{
    if (this != &other) {
        reset();
        handle = other.handle;
        path = std::move(other.path);
        entriesExtracted = other.entriesExtracted;
        bytesExtracted = other.bytesExtracted;
        other.handle = nullptr;
    }
    return *this;
}

void ProfileArchive::Reader::reset()
{
    // The cleared handle makes a second call do nothing, so closeReader may be followed by the
    // destructor.
    if (handle) {
        unzClose(handle);
        handle = nullptr;
    }
}

// --- Writing ----------------------------------------------------------------

ProfileArchive::Writer ProfileArchive::openWriter(const std::string& archivePath, int appendMode, int level)
{
    // On failure this Writer is returned without a handle; callers test isOpen, and the add
    // methods return false for it.
    Writer writer;
    writer.level = level;
    writer.path = archivePath;
    // A new archive goes to a temporary file, so an older one at the path survives until the
    // commit. The other modes change the existing archive in place.
    if (appendMode == APPEND_STATUS_CREATE) {
        auto file = std::make_unique<QSaveFile>(QString::fromStdString(archivePath));
        if (!file->open(QIODevice::WriteOnly)) {
            KTXLOG("Cannot create the archive %s: %s", archivePath.c_str(), qUtf8Printable(file->errorString()));
            return writer;
        }
        zlib_filefunc64_def functions = saveFileFunctions(file.get());
        writer.handle = zipOpen2_64(archivePath.c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
        // When minizip cannot start the archive, the file stays with the local pointer and is
        // dropped at the end of this block, leaving nothing behind at the path.
        if (writer.handle)
            writer.target = std::move(file);
    } else {
        zlib_filefunc64_def functions = pathFileFunctions();
        writer.handle = zipOpen2_64(archivePath.c_str(), appendMode, nullptr, &functions);
    }
    if (!writer.handle)
        KTXLOG("Cannot open the archive %s for writing (mode %d)", archivePath.c_str(), appendMode);
    return writer;
}

bool ProfileArchive::closeWriter(Writer& writer)
{
    // A second call on the same Writer returns false, even if the first one stored the archive.
    if (!writer.handle)
        return false;
    // Called even after a failed add, because it also frees minizip's state; whether the result is
    // kept is decided afterwards.
    const int closed = zipClose(writer.handle, nullptr);
    writer.handle = nullptr;
    bool stored = closed == ZIP_OK && !writer.failed;
    if (!stored) {
        KTXLOG("The archive %s %s: %s", writer.path.c_str(),
               writer.target ? "was not written, the file at its path is unchanged" : "is incomplete",
               closed != ZIP_OK ? "it could not be finished" : "an entry could not be added");
    }
    if (writer.target) {
        // A write cut short (a full disk) may show only in the last flush,
        // which commit does not check: it would store a truncated archive.
        if (stored && !writer.target->flush()) {
            KTXLOG("Cannot store the archive %s: %s", writer.path.c_str(),
                   qUtf8Printable(writer.target->errorString()));
            stored = false;
        }
        // commit moves the temporary file over the path in one step. After cancelWriting the
        // temporary file is discarded and the path is left as it was.
        if (!stored) {
            writer.target->cancelWriting();
        } else if (!writer.target->commit()) {
            KTXLOG("Cannot store the archive %s: %s", writer.path.c_str(),
                   qUtf8Printable(writer.target->errorString()));
            stored = false;
        }
        writer.target.reset();
    }
    return stored;
}

// Adds the folder's own entry first and then its content, calling itself for subfolders. It stops
// at the first failure; entries already added stay in the Writer, whose failed flag then settles
// the outcome in closeWriter.
bool ProfileArchive::addFolderTree(Writer& writer, const std::string& folder, bool subFolders,
                                   const std::string& prefix)
{
    if (!writer.handle)
        return false;
    std::vector<std::string> names;
    if (!OrvFile_ListDirectory(folder, names, subFolders)) {
        KTXLOG("Cannot list the folder %s for the archive %s", folder.c_str(), writer.path.c_str());
        writer.failed = true;
        return false;
    }
    // Without a prefix there is no entry for the folder itself, so an empty folder adds nothing
    // and gives false. With a prefix, its own entry is enough for success.
    bool result = false;
    if (!prefix.empty()) {
        // The folder entry has to precede its content: profileFolderName recognises a profile
        // archive by its first entry.
        if (!addFolderEntry(writer, folder, prefix))
            return false;
        result = true;
    }
    for (const std::string& name : names) {
        const std::string path = childPath(folder, name);
        if (isLinkToFolder(path)) {
            // A link may lead back up the tree: the walk never follows one.
            KTXLOG("Not following the link to a folder %s", path.c_str());
            continue;
        }
        // Whatever is not a folder goes to addFile, which refuses special files. "." and ".." are
        // skipped because descending into them would not end. A folder b met under the prefix a is
        // walked with the prefix a\b.
        if (!OrvFile_DirectoryExists(path))
            result = addFile(writer, path, prefix);
        else if (name == "." || name == "..")
            continue;
        else
            result = addFolderTree(writer, path, true, prefix.empty() ? name : prefix + "\\" + name);
        if (!result)
            return false;
    }
    return result;
}

bool ProfileArchive::addFolderEntry(Writer& writer, const std::string& folder, const std::string& entryName)
{
    if (!writer.handle)
        return false;
    // The trailing separator is what makes this a folder when read back; see Entry::isFolder.
    const std::string name = entryName + "\\";
    // The same limit as in readCurrentEntry, so a name written here can be read again. The added
    // separator counts towards it.
    if (name.size() > kMaxEntryNameBytes) {
        KTXLOG("The entry name %s is too long for the archive %s", name.c_str(), writer.path.c_str());
        writer.failed = true;
        return false;
    }
    const zip_fileinfo info = entryTimeOf(folder);
    const char nothing = 0;
    // The three steps run in order and the chain stops at the first failure. Compression level 0
    // suffices, as the entry has no data.
    bool added = zipOpenNewFileInZip64(writer.handle, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                       0, 0) == ZIP_OK &&
                 zipWriteInFileInZip(writer.handle, &nothing, 0) == ZIP_OK &&
                 zipCloseFileInZip(writer.handle) == ZIP_OK;
    if (!added) {
        KTXLOG("Cannot add the folder entry %s to the archive %s", name.c_str(), writer.path.c_str());
        writer.failed = true;
    }
    return added;
}

bool ProfileArchive::addFile(Writer& writer, const std::string& file, const std::string& prefix)
{
    if (!writer.handle)
        return false;
    // Logs, marks the Writer as failed and returns false, so that a caller ignoring the return
    // value still gets a failure from closeWriter.
    auto fail = [&writer](const char* why, const std::string& what) {
        KTXLOG("Cannot add %s to the archive %s: %s", what.c_str(), writer.path.c_str(), why);
        writer.failed = true;
        return false;
    };
    if (!OrvFile_FileExists(file))
        return fail("it is not an existing file", file);
    struct stat status;
    Descriptor input(openRegularFileForReading(file, &status));
    // errno still comes from the failed open, or is EINVAL for something other than a regular
    // file.
    if (input.get() < 0)
        return fail(strerror(errno), file);
    const std::string name = entryNameUnder(prefix, OrvFile_GetFileName(file));
    if (name.size() > kMaxEntryNameBytes)
        return fail("its entry name is too long", name);

    const zip_fileinfo info = entryTimeOf(file);
    // This has to be settled before the data is written, as it determines the header's layout. A
    // file of 5368709120 bytes is above the threshold and gives 1.
    const int zip64 = uint64_t(status.st_size) > kZip64Threshold ? 1 : 0;
    if (zipOpenNewFileInZip64(writer.handle, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              writer.level, zip64) != ZIP_OK)
        return fail("the entry cannot be opened", name);

    char buffer[kChunkBytes];
    bool wroteAny = false;
    for (;;) {
        ssize_t got = read(input.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // Returning here leaves the entry open in minizip. zipClose finishes it later, and the
        // failed flag keeps a new archive from being committed.
        if (got < 0)
            return fail("it cannot be read", file);
        if (got == 0)
            break;
        if (zipWriteInFileInZip(writer.handle, buffer, unsigned(got)) != ZIP_OK)
            return fail("the entry cannot be written", name);
        wroteAny = true;
    }
    // An empty file leaves the loop without a write, so one of zero bytes is made, as for folder
    // entries. The buffer's content does not matter.
    if (!wroteAny && zipWriteInFileInZip(writer.handle, buffer, 0) != ZIP_OK)
        return fail("the entry cannot be written", name);
    if (zipCloseFileInZip(writer.handle) != ZIP_OK)
        return fail("the entry cannot be finished", name);
    return true;
}

bool ProfileArchive::zipPaths(const std::vector<std::string>& paths, const std::string& archivePath)
{
    // Refused before openWriter, so an empty list does not replace an existing archive with an
    // empty one.
    if (paths.empty())
        return false;
    Writer writer = openWriter(archivePath, APPEND_STATUS_CREATE, 9);
    if (!writer.isOpen())
        return false;
    bool result = false;
    for (const std::string& path : paths) {
        if (OrvFile_DirectoryExists(path)) {
            // A folder is stored under its own name, so /data/Mods yields entries starting with
            // Mods\, while a single file below goes to the top of the archive.
            result = addFolderTree(writer, path, true, OrvFile_GetFileName(path));
        } else if (OrvFile_FileExists(path)) {
            result = addFile(writer, path, std::string());
        } else {
            KTXLOG("Cannot add %s to the archive %s: it does not exist", path.c_str(), archivePath.c_str());
            // No add method ran for this path, so the flag is set here; otherwise closeWriter
            // would commit the incomplete archive.
            writer.failed = true;
            result = false;
        }
        if (!result)
            break;
    }
    // Also called after a failure, so the temporary file is cancelled and the outcome logged in
    // the normal way.
    const bool stored = closeWriter(writer);
    return result && stored;
}

bool ProfileArchive::zipPath(const std::string& path, const std::string& archivePath)
{
    return zipPaths({path}, archivePath);
}

// --- Reading ----------------------------------------------------------------

ProfileArchive::Reader ProfileArchive::openReader(const std::string& archivePath)
{
    Reader reader;
    reader.path = archivePath;
    zlib_filefunc64_def functions = pathFileFunctions();
    // The path functions limit this to regular files; a FIFO or device at the path gives a null
    // handle.
    reader.handle = unzOpen2_64(archivePath.c_str(), &functions);
    if (!reader.handle)
        KTXLOG("Cannot open the archive %s: missing, not a file or not a zip archive", archivePath.c_str());
    return reader;
}

void ProfileArchive::closeReader(Reader& reader)
{
    reader.reset();
}

// Returns the names as stored, without acceptEntry's checks, so they are not yet fit to be used as
// paths. An early stop still returns the names read so far.
std::vector<std::string> ProfileArchive::listEntries(Reader& reader, bool backslashes)
{
    std::vector<std::string> names;
    if (!reader.handle)
        return names;
    // Listing moves the current entry. Before extractCurrentEntry is called on its own, the
    // position has to be set again.
    int step = unzGoToFirstFile(reader.handle);
    while (step == UNZ_OK) {
        if (names.size() >= kMaxEntries) {
            KTXLOG("The listing of the archive %s stops after %llu entries", reader.path.c_str(),
                   (unsigned long long)kMaxEntries);
            break;
        }
        Entry entry;
        // step is still UNZ_OK here, so the message below the loop is not added to the one
        // readCurrentEntry has already logged.
        if (!readCurrentEntry(reader.handle, reader.path, &entry))
            break;
        if (backslashes) {
            for (char& c : entry.name) {
                if (c == '/')
                    c = '\\';
            }
        }
        names.push_back(std::move(entry.name));
        step = unzGoToNextFile(reader.handle);
    }
    if (step != UNZ_OK && step != UNZ_END_OF_LIST_OF_FILE)
        KTXLOG("The archive %s is damaged: its listing ends after %zu entries", reader.path.c_str(), names.size());
    return names;
}

bool ProfileArchive::extractAll(Reader& reader, const std::string& destination)
{
    if (!reader.handle)
        return false;
    const std::string& archive = reader.path;
    if (unzGoToFirstFile(reader.handle) != UNZ_OK) {
        KTXLOG("The archive %s holds no readable entry", archive.c_str());
        return false;
    }

    // Check the whole archive before anything is written.
    uint64_t entries = 0;
    uint64_t bytes = 0;
    for (;;) {
        Entry entry;
        if (!readCurrentEntry(reader.handle, archive, &entry))
            return false;
        // What earlier calls extracted counts too. With a limit of 100 and 98 already extracted, 2
        // remain, and the third entry met here is refused.
        if (++entries > kMaxEntries - reader.entriesExtracted) {
            KTXLOG("Refused the archive %s: it holds more than %llu entries", archive.c_str(),
                   (unsigned long long)kMaxEntries);
            return false;
        }
        if (!acceptEntry(entry, destination, archive))
            return false;
        if (!entry.isFolder()) {
            // Subtracting from the limit avoids adding a declared 64-bit size, which could wrap
            // round and seem small. With a limit of 100, 30 extracted before and 50 counted in
            // this pass, 20 remain and a size of 21 is refused.
            if (entry.info.uncompressed_size > kMaxUnpackedBytes - reader.bytesExtracted - bytes) {
                KTXLOG("Refused the archive %s: it unpacks to more than %llu bytes", archive.c_str(),
                       (unsigned long long)kMaxUnpackedBytes);
                return false;
            }
            bytes += entry.info.uncompressed_size;
        }
        const int step = unzGoToNextFile(reader.handle);
        if (step == UNZ_END_OF_LIST_OF_FILE)
            break;
        if (step != UNZ_OK) {
            KTXLOG("The archive %s is damaged: its listing ends after %llu entries", archive.c_str(),
                   (unsigned long long)entries);
            return false;
        }
    }

    // The check left the position on the last entry, so the second pass has to start over.
    if (unzGoToFirstFile(reader.handle) != UNZ_OK)
        return false;
    for (;;) {
        // A failure here, such as damaged data or a full disk, ends the pass but leaves the files
        // already extracted in place.
        if (!extractCurrentEntry(reader, destination))
            return false;
        const int step = unzGoToNextFile(reader.handle);
        if (step == UNZ_END_OF_LIST_OF_FILE)
            return true;
        if (step != UNZ_OK)
            return false;
    }
}

bool ProfileArchive::extractCurrentEntry(Reader& reader, const std::string& destination)
{
    if (!reader.handle)
        return false;
    const std::string& archive = reader.path;
    Entry entry;
    // Repeats the checks of extractAll, because extractNamedEntry comes here without that first
    // pass.
    if (!readCurrentEntry(reader.handle, archive, &entry) || !acceptEntry(entry, destination, archive))
        return false;
    if (reader.entriesExtracted >= kMaxEntries) {
        KTXLOG("Refused the entry \"%s\" of the archive %s: more than %llu entries", entry.name.c_str(),
               archive.c_str(), (unsigned long long)kMaxEntries);
        return false;
    }
    // Fixed before unpacking; the loop below also measures the real output against it.
    const uint64_t room = kMaxUnpackedBytes - reader.bytesExtracted;
    if (!entry.isFolder() && entry.info.uncompressed_size > room) {
        KTXLOG("Refused the entry \"%s\" of the archive %s: more than %llu bytes unpacked", entry.name.c_str(),
               archive.c_str(), (unsigned long long)kMaxUnpackedBytes);
        return false;
    }
    // Counted before the work starts, so an entry that fails further down uses up its share of the
    // limit as well.
    ++reader.entriesExtracted;

    auto fail = [&](const char* why) {
        KTXLOG("Cannot extract the entry \"%s\" of the archive %s below %s: %s", entry.name.c_str(), archive.c_str(),
               destination.c_str(), why);
        return false;
    };

    // Every folder is opened relative to the one before it, from the
    // destination down, and never through a symlink: nothing is written
    // outside the destination whatever lies in it already.
    std::vector<std::string> folders;
    std::string fileName;
    splitEntryName(entry, &folders, &fileName);
    // The destination has to exist already. It may itself be a symlink, as the caller chose it;
    // the parts below it may not.
    Descriptor folder(open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        return fail("the destination folder cannot be opened");
    for (const std::string& part : folders) {
        // An existing name is no error yet: EEXIST also covers files and symlinks, and the openat
        // below sorts those out.
        const bool created = mkdirat(folder.get(), part.c_str(), 0777) == 0;
        if (!created && errno != EEXIST)
            return fail(strerror(errno));
        int next = openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            return fail("a part of its path is a file or a symlink");
        // Closes the parent and goes one level down, so just one folder is open between steps.
        folder.reset(next);
        // Only a folder created here gets the entry's time; one that was there before is not given
        // it.
        if (created)
            setModificationTime(folder.get(), entry.info);
    }
    if (entry.isFolder())
        return true;

    // An existing regular file is emptied and overwritten. O_NOFOLLOW refuses a symlink in the
    // last place, and O_NONBLOCK keeps the open from hanging on a FIFO.
    Descriptor output(openat(folder.get(), fileName.c_str(),
                             O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    struct stat status;
    // Opening may succeed on a device, so the type is checked before any data is written.
    if (output.get() < 0 || fstat(output.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return fail("its file cannot be created (a folder, symlink or special file bears its name)");
    if (unzOpenCurrentFile(reader.handle) != UNZ_OK)
        return fail("its data cannot be opened");

    char buffer[kChunkBytes];
    uint64_t written = 0;
    const char* problem = nullptr;
    for (;;) {
        const int got = unzReadCurrentFile(reader.handle, buffer, sizeof buffer);
        if (got < 0) {
            problem = "its data is damaged";
            break;
        }
        if (got == 0)
            break;
        written += uint64_t(got);
        // The declared size is just a claim of the archive, so the bytes really produced are
        // counted and checked before they are written.
        if (written > entry.info.uncompressed_size || written > room) {
            problem = "it unpacks to more than its size";
            break;
        }
        if (!writeAll(output.get(), buffer, size_t(got))) {
            problem = strerror(errno);
            break;
        }
    }
    // Closed even after a problem, so that the reader can go on to another entry. The checksum
    // result also comes from this call.
    const int closed = unzCloseCurrentFile(reader.handle);
    // Bytes of a failed entry count as well, so repeated attempts draw on the same limit.
    reader.bytesExtracted += written;
    // The causes are reported in order of precedence: a problem from the loop, then the checksum,
    // then missing data. The partly written file stays in the destination.
    if (problem)
        return fail(problem);
    if (closed == UNZ_CRCERROR)
        return fail("its data does not match its checksum");
    if (closed != UNZ_OK || written != entry.info.uncompressed_size)
        return fail("its data is shorter than its size");
    // Done after the last write, which would otherwise set the time to now, and before the close,
    // as it needs the descriptor.
    setModificationTime(output.get(), entry.info);
    // Some file systems report a failed write only on closing; the destructor would drop that
    // error.
    if (!output.close())
        return fail(strerror(errno));
    return true;
}

bool ProfileArchive::extractNamedEntry(Reader& reader, const std::string& entryName, const std::string& destination)
{
    if (!reader.handle)
        return false;
    // The name has to match the stored one. A name listed with backslashes is not found if the
    // archive holds it with "/": a\b does not match a/b.
    if (unzLocateFile(reader.handle, entryName.c_str(), 0) != UNZ_OK) {
        KTXLOG("The archive %s holds no entry \"%s\"", reader.path.c_str(), entryName.c_str());
        return false;
    }
    return extractCurrentEntry(reader, destination);
}

bool ProfileArchive::unzipTo(const std::string& archivePath, const std::string& destination)
{
    Reader reader = openReader(archivePath);
    if (!reader.isOpen())
        return false;
    // The destination has to exist, since extraction creates just the folders below it.
    const bool result = extractAll(reader, destination);
    closeReader(reader);
    return result;
}

// --- Profile archives -------------------------------------------------------

std::string ProfileArchive::profileFolderName(const std::vector<std::string>& listing)
{
    if (listing.empty())
        return std::string();
    const std::string& first = listing.front();
    // Expects a listing made with backslashes, in which a folder entry ends in "\".
    if (first.empty() || first.back() != '\\')
        return std::string();
    const std::vector<std::string> parts = OrvFile_SplitPath(first);
    if (parts.size() != 1 || first != parts.front() + "\\")
        return std::string();
    if (OrvFile_GetExtension(parts.front()) != ProfileFolderExtension())
        return std::string();
    return parts.front();
}

namespace {

// What a listing (separated by backslashes) holds at its top beside the
// folder: the profile folders and the other names, once each, in archive
// order.
void entriesBeside(const std::vector<std::string>& listing, const std::string& folder,
                   std::vector<std::string>& profileFolders, std::vector<std::string>& others)
{
    // Starting with the profile folder itself makes its own entries count as seen, so they are
    // left out of both lists.
    std::unordered_set<std::string> seen{folder};
    for (const std::string& entry : listing) {
        const size_t separator = entry.find('\\');
        // Cuts the entry to its top part: b\c.txt gives b. Without a separator the whole entry is
        // taken.
        std::string name = entry.substr(0, separator);
        if (!seen.insert(name).second)
            continue;
        // The extension alone is not enough: a plain file at the top bearing it has no separator
        // and goes to the others.
        const bool profileFolder =
            separator != std::string::npos && OrvFile_GetExtension(name) == ProfileFolderExtension();
        (profileFolder ? profileFolders : others).push_back(std::move(name));
    }
}

std::string joinedNames(const std::vector<std::string>& names)
{
    std::string text;
    // The separator goes before the names after the first: "a" and "b" give "a, b".
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

} // namespace

std::string ProfileArchive::unpackProfile(const std::string& archivePath, const std::string& destination,
                                          std::vector<std::string>* otherProfiles)
{
    // Cleared before the first return, so a failure does not leave names from an earlier call.
    if (otherProfiles)
        otherProfiles->clear();
    // Starting from an empty folder means that whatever lies in it afterwards came from this
    // archive.
    if (!OrvFile_DirectoryExists(destination) || !isEmptyFolder(destination)) {
        KTXLOG("Cannot unpack the archive %s: %s is not an empty folder", archivePath.c_str(), destination.c_str());
        return std::string();
    }
    Reader reader = openReader(archivePath);
    if (!reader.isOpen())
        return std::string();
    // Listed and judged before extraction, so an archive that is not a profile leaves the
    // destination empty.
    const std::vector<std::string> listing = listEntries(reader, true);
    const std::string folderName = profileFolderName(listing);
    if (folderName.empty()) {
        KTXLOG("The archive %s is not a profile archive: its first entry is not a profile folder", archivePath.c_str());
        return std::string();
    }
    // Entries beside the profile folder are unpacked too, though just the profile folder is
    // returned. After a failure, what was already written stays in the destination.
    if (!extractAll(reader, destination)) {
        KTXLOG("The profile archive %s could not be unpacked", archivePath.c_str());
        return std::string();
    }
    closeReader(reader);
    std::string folder;
    // Extraction may succeed without the expected folder being found under this name, so the
    // joined path is checked before it is returned.
    if (!OrvFile_JoinCheckedName(destination, folderName, &folder) || !OrvFile_DirectoryExists(folder)) {
        KTXLOG("The profile archive %s holds no folder %s", archivePath.c_str(), folderName.c_str());
        return std::string();
    }
    // An archive carries one profile; a hand-made one may hold more.
    std::vector<std::string> profiles;
    std::vector<std::string> others;
    entriesBeside(listing, folderName, profiles, others);
    if (!profiles.empty())
        KTXLOG("The profile archive %s holds %zu more profile folders beside %s, which are not imported (an archive "
               "carries one profile): %s",
               archivePath.c_str(), profiles.size(), folderName.c_str(), joinedNames(profiles).c_str());
    if (!others.empty())
        KTXLOG("The profile archive %s holds entries beside the profile folder %s, which are left out: %s",
               archivePath.c_str(), folderName.c_str(), joinedNames(others).c_str());
    // Moved out last, because the log message above still needs the names.
    if (otherProfiles)
        *otherProfiles = std::move(profiles);
    return folder;
}
