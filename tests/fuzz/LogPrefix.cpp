// File-name prefix of the fuzz targets' log files (logging stays off).
extern const char c_szLogPrefix[];
const char c_szLogPrefix[] = "log_fuzz";
