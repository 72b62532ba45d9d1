#pragma once
// Log set-up for a process that only talks to a node: no log file, and
// warnings and errors on standard error, so that standard output carries
// its answers alone.

void mlog_configure_stderr();
