// Starting the programs that keys name: how a typed program name becomes an
// executable file, and the detached start itself. No shell is involved at
// any point: the program gets exactly the argument list it is given.
#pragma once

#include <QString>
#include <QStringList>

namespace platform {

// Whether the file may be started as a program: it exists (symlinks
// followed), is a regular file the caller may execute, and its extension is
// not a picture's (pictures on FAT media carry the execute bit; they belong
// to the desktop's opener).
bool isStartableProgramFile(const QString& path);

// Whether the extension of the file name is one of a picture format.
bool hasPictureExtension(const QString& path);

// The executable file a program name stands for, as an absolute path:
// - a name holding "/" is a path (relative ones to the current folder) and
//   counts when isStartableProgramFile accepts it;
// - a bare name is looked up in the folders of "PATH" only, never in the
//   current folder.
// Empty when nothing startable is found.
QString findProgram(const QString& name);

// Starts the program detached from this process with the argument list and
// the working folder. False when it could not be started; errorText (when
// given) then receives the reason.
bool startProgramDetached(const QString& program, const QStringList& arguments, const QString& workingDirectory,
                          QString* errorText = nullptr);

} // namespace platform
