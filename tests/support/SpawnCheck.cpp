// velqor-spawn-check: can this machine start the build's own programs as
// child processes? Run before the suite of a build that executes under an
// emulator: it starts a copy of itself the way the programs and tests start
// theirs (QProcess, which needs clone() with a pidfd, and posix_spawn), so
// an emulator that cannot do that, or a missing binfmt registration for the
// build's architecture, shows here as one clear failure instead of most of
// the suite failing one by one.
//
//   velqor-spawn-check         exit 0 when both ways work, else 1 with why
#include <QCoreApplication>
#include <QProcess>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int c_iChildExit = 42;
constexpr int c_iTimeoutMs = 60000;

// Starts the copy through QProcess and checks what it printed and returned.
bool CheckQProcess(const QString& strSelf)
{
    QProcess process;
    process.start(strSelf, {"--child"});
    if (!process.waitForStarted(c_iTimeoutMs)) {
        std::fprintf(stderr, "velqor-spawn-check: QProcess could not start %s: %s\n",
                     qPrintable(strSelf), qPrintable(process.errorString()));
        return false;
    }
    if (!process.waitForFinished(c_iTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        std::fprintf(stderr, "velqor-spawn-check: the QProcess child did not end\n");
        return false;
    }
    const QByteArray out = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != c_iChildExit
        || out != "child ok\n") {
        std::fprintf(stderr, "velqor-spawn-check: the QProcess child ended with %d, output \"%s\"\n",
                     process.exitCode(), out.constData());
        return false;
    }
    return true;
}

// Starts the copy through posix_spawn and checks its exit status.
bool CheckPosixSpawn(const char* pszSelf)
{
    char szChild[] = "--child";
    char* argv[] = {const_cast<char*>(pszSelf), szChild, nullptr};
    // Only the exit status is looked at; the child's greeting is dropped.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int iErr = posix_spawn(&pid, pszSelf, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (iErr != 0) {
        std::fprintf(stderr, "velqor-spawn-check: posix_spawn %s: %s\n", pszSelf, std::strerror(iErr));
        return false;
    }
    int iStatus = 0;
    if (waitpid(pid, &iStatus, 0) != pid || !WIFEXITED(iStatus) || WEXITSTATUS(iStatus) != c_iChildExit) {
        std::fprintf(stderr, "velqor-spawn-check: the posix_spawn child failed (status 0x%x)\n", iStatus);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0) {
        std::fputs("child ok\n", stdout);
        return c_iChildExit;
    }
    QCoreApplication app(argc, argv);
    const QString strSelf = QCoreApplication::applicationFilePath();
    const bool bOk = CheckQProcess(strSelf) && CheckPosixSpawn(strSelf.toLocal8Bit().constData());
    if (bOk)
        std::puts("velqor-spawn-check: child processes start");
    return bOk ? 0 : 1;
}
