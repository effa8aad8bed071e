/* hostIoc.h: what an IOC application needs of the host layer besides the
 * framework API: the shell commands of the database, and shell hooks.
 *
 * Not part of the framework API.
 */
#ifndef INC_hostIoc_H
#define INC_hostIoc_H

#ifdef __cplusplus
extern "C" {
#endif

struct dbCommon;

/* Registers dbLoadDatabase, dbLoadRecords, iocInit, dbl, dbnr, dbgf,
 * dbpf, dbpr, dbtr, dbior and var with the shell. */
void hostIocRegister(void);

/* A line read for the interactive shell (malloc'd, without the newline;
 * NULL at the end of input). iocsh(NULL) uses it, with the prompt, when
 * standard input is a terminal. */
typedef char *(*hostShellReader)(const char *prompt);
void hostShellSetReader(hostShellReader reader);

/* Marks the command line being run as failed, as a line with an unknown
 * command is: iocsh() and iocshCmd() then return non-zero. */
void hostShellCommandFailed(void);

/* The record of that name (or alias), or NULL. */
struct dbCommon *hostFindRecord(const char *name);

#ifdef __cplusplus
}
#endif

#endif /* INC_hostIoc_H */
