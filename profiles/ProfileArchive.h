// Profile archives: zip files that carry one profile folder with everything
// below it, written and read through minizip (zlib compresses underneath).
//
// The writer adds whole folder trees under a name prefix; entry names use
// "\" as the separator and every folder level has its own entry ("name\")
// ahead of its content. The reader lists the entries and extracts them below
// a folder; it reads "/" and "\" alike, so archives of other zip tools
// extract too.
//
// What makes a zip file a profile archive is the import rule
// (profileFolderName): its first entry is the entry of one folder named
// "<UUID>.tyProfile". unpackProfile applies that rule and extracts the
// archive, which is what the profile import needs. An archive carries one
// profile: the import takes that folder, and names the other profile
// folders a hand-made archive may hold beside it, which it leaves out.
//
// Extraction never writes outside its destination folder. Refused, with a
// log line, before anything of the archive is written: entry names holding a
// ".." component, absolute or drive-rooted names, names holding a NUL byte,
// names of kMaxEntryNameBytes + 1 bytes or more, symlink entries, encrypted
// entries, more than kMaxEntries entries and more than kMaxUnpackedBytes of
// unpacked data in all. Every file and folder is opened relative to the
// destination without following symlinks, so a link already lying there
// never leads a write elsewhere. Data that does not match its checksum fails
// the extraction.
//
// An archive written with append mode 0 is written to a temporary file beside
// the chosen path; closeWriter puts it in place only when every addition
// succeeded, so a failed export never destroys the archive that was there.
//
// A writer or reader belongs to its caller and is used on one thread at a
// time. The caller closes it; one still open when it is destroyed is closed
// then (an unfinished writer is discarded).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QSaveFile;

class ProfileArchive
{
public:
    // Caps of what one archive may unpack to. A profile holds small manifests
    // and key images; a tree of some hundred sub-profiles with images on
    // every key stays well below both.
    static constexpr uint64_t kMaxEntries = 10000;
    static constexpr uint64_t kMaxUnpackedBytes = uint64_t(256) * 1024 * 1024;
    // Entry names are read into a buffer of 1024 bytes: longer names are
    // neither written nor extracted.
    static constexpr size_t kMaxEntryNameBytes = 1023;

    class Writer
    {
    public:
        Writer();
        ~Writer();
        Writer(Writer&& other) noexcept;
        Writer& operator=(Writer&& other) noexcept;
        Writer(const Writer&) = delete;
        Writer& operator=(const Writer&) = delete;

        // False when the archive could not be created.
        bool isOpen() const { return handle != nullptr; }

    private:
        friend class ProfileArchive;
        void reset();

        int level = 0;
        void* handle = nullptr;            // minizip's zipFile
        std::unique_ptr<QSaveFile> target; // append mode 0 only
        std::string path;
        bool failed = false; // an addition failed: the archive is not stored
    };

    class Reader
    {
    public:
        Reader();
        ~Reader();
        Reader(Reader&& other) noexcept;
        Reader& operator=(Reader&& other) noexcept;
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

        // False when the file is missing or not a zip archive.
        bool isOpen() const { return handle != nullptr; }

    private:
        friend class ProfileArchive;
        void reset();

        void* handle = nullptr; // minizip's unzFile
        std::string path;
        uint64_t entriesExtracted = 0;
        uint64_t bytesExtracted = 0;
    };

    ProfileArchive() = delete;

    // --- Writing -----------------------------------------------------------

    // Opens a writer at archivePath (UTF-8). appendMode 0 creates the
    // archive, replacing an existing file when it is closed; 1 and 2 are
    // minizip's modes that append to an existing file in place. level (0 to
    // 9) compresses every file added.
    static Writer openWriter(const std::string& archivePath, int appendMode, int level);

    // Finishes the archive (central directory, no comment) and closes it.
    // With append mode 0 the archive then replaces the file at its path, but
    // only when every addition succeeded; otherwise the earlier file stays,
    // the new one is discarded and the result is false. False also for a
    // writer that is not open.
    static bool closeWriter(Writer& writer);

    // Adds the folder's files (and, with subFolders, its sub-folders
    // recursively) under prefix. A non-empty prefix gets its own folder entry
    // first. Hidden and system entries are left out; links to folders are
    // not followed. True when every entry was added; stops at the first
    // failure. A folder with nothing to add under an empty prefix gives false.
    static bool addFolderTree(Writer& writer, const std::string& folder, bool subFolders, const std::string& prefix);

    // Adds the folder entry "entryName\" with the time of the folder.
    static bool addFolderEntry(Writer& writer, const std::string& folder, const std::string& entryName);

    // Adds the file under prefix ("A\B" and "f" give "A\B\f").
    static bool addFile(Writer& writer, const std::string& file, const std::string& prefix);

    // Zips each existing folder (with its name as prefix) and file (without
    // prefix) into a new archive at level 9; a path that is neither, or the
    // first failed addition, ends the walk with false. False for an empty
    // list or when the archive cannot be created.
    static bool zipPaths(const std::vector<std::string>& paths, const std::string& archivePath);
    static bool zipPath(const std::string& path, const std::string& archivePath);

    // --- Reading -----------------------------------------------------------

    // Opens a reader of the archive at archivePath (UTF-8).
    static Reader openReader(const std::string& archivePath);
    static void closeReader(Reader& reader);

    // The entry names in archive order; with backslashes every "/" becomes
    // "\". The listing ends early (with a log line) at an entry whose
    // information cannot be read, at a name too long to read whole, and
    // after kMaxEntries names.
    static std::vector<std::string> listEntries(Reader& reader, bool backslashes);

    // Extracts every entry below destination. The whole archive is checked
    // first: a refused entry or a cap exceeded fails it before anything is
    // written. Otherwise false at the first entry that fails (what was
    // written until then stays).
    static bool extractAll(Reader& reader, const std::string& destination);

    // Extracts the entry the reader stands on below destination.
    static bool extractCurrentEntry(Reader& reader, const std::string& destination);

    // Moves the reader to the entry of that name (exact comparison) and
    // extracts it; false when there is none.
    static bool extractNamedEntry(Reader& reader, const std::string& entryName, const std::string& destination);

    // Opens the archive and extracts all of it below destination.
    static bool unzipTo(const std::string& archivePath, const std::string& destination);

    // --- Profile archives --------------------------------------------------

    // The import rule, on a listing whose separators are backslashes: the
    // name of the profile folder when the first entry is "<name>.tyProfile\"
    // (one component, extension compared case-sensitively), else "".
    static std::string profileFolderName(const std::vector<std::string>& listing);

    // Imports the archive's content: opens it, applies the import rule and
    // extracts everything below destination, which must be an existing empty
    // folder (a private temporary one). The path of the unpacked profile
    // folder, or "" with a log line when the archive is refused or fails.
    // Whatever the archive holds beside that folder is left out, logged:
    // the names of the other profile folders ("<name>.tyProfile" at the top,
    // in archive order) go to otherProfiles when given, for the user to be
    // told.
    static std::string unpackProfile(const std::string& archivePath, const std::string& destination,
                                     std::vector<std::string>* otherProfiles = nullptr);
};
