// File-name prefix of this program's log files.
extern const char c_szLogPrefix[];
const char c_szLogPrefix[] = "log_un";
