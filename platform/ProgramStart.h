// Starting the programs that keys name: how a typed program name becomes an
// executable file, and the detached start itself. No shell is involved at
// any point: the program gets exactly the argument list it is given.
//
// Every program the program starts (a key's program, the desktop's opener
// with an address, and through it the browser or file manager) is started
// as the user would start it from the desktop: with the environment the
// user started the program with (keepUserEnvironment), not the variables
// the program sets for the toolkit and the web engine, and with standard
// input, output and error alone. The program's other descriptors (the web
// engine's sockets and pipes among them, which are not all closed on exec)
// would otherwise live on in the started program and keep what they belong
// to (the engine's helper processes) alive after the program quit.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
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

// Keeps the process's environment as it is now as the one the user started
// the program with. The start calls it before the program sets any variable
// of its own; a later call replaces what was kept.
void keepUserEnvironment();

// The environment kept by keepUserEnvironment, or the process's environment
// as it is now when none was kept.
QProcessEnvironment userEnvironment();

// Starts the program detached from this process (in a session of its own,
// never a child of this process) with the argument list, the working
// folder, the user's environment, the null device as standard input and
// this process's standard output and error. Returns once the program runs:
// false when it could not be started (no such file, not executable, a
// missing interpreter, no such working folder); errorText (when given) then
// receives the reason.
bool startProgramDetached(const QString& program, const QStringList& arguments, const QString& workingDirectory,
                          QString* errorText = nullptr);

// A process of this one (its end is heard) started like startProgramDetached
// starts a program: the user's environment (unless another one is set
// before the start) and no descriptor of this process's above standard
// error. Standard input, output and error are set up as for any QProcess.
class UserProcess : public QProcess
{
public:
    UserProcess();

protected:
    void setupChildProcess() override;

private:
    const int mDescriptorLimit;
};

} // namespace platform
