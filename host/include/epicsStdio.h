/* epicsStdio.h: per-thread standard streams, through which the shell
 * redirects one command's input and output (cmd > file), and formatted
 * output to the thread's standard output. Plain printf is not redirected:
 * a command prints through epicsGetStdout() to honour a redirection. */
#ifndef INC_epicsStdio_H
#define INC_epicsStdio_H

#include <stdarg.h>
#include <stdio.h>

#include "shareLib.h"

#ifndef HOST_PRINTF_STYLE
#if defined(__GNUC__)
#define HOST_PRINTF_STYLE(f, a) __attribute__((format(printf, f, a)))
#else
#define HOST_PRINTF_STYLE(f, a)
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

epicsShareFunc int epicsShareAPI epicsSnprintf(char *str, size_t size, const char *format, ...)
    HOST_PRINTF_STYLE(3, 4);
epicsShareFunc int epicsShareAPI epicsVsnprintf(char *str, size_t size, const char *format,
                                                va_list ap);

/* The calling thread's streams: the redirected one, else the process's. */
epicsShareFunc FILE *epicsShareAPI epicsGetStdin(void);
epicsShareFunc FILE *epicsShareAPI epicsGetStdout(void);
epicsShareFunc FILE *epicsShareAPI epicsGetStderr(void);
/* The redirections alone (NULL: none); set by the shell. */
epicsShareFunc FILE *epicsShareAPI epicsGetThreadStdin(void);
epicsShareFunc FILE *epicsShareAPI epicsGetThreadStdout(void);
epicsShareFunc FILE *epicsShareAPI epicsGetThreadStderr(void);
epicsShareFunc void epicsShareAPI epicsSetThreadStdin(FILE *);
epicsShareFunc void epicsShareAPI epicsSetThreadStdout(FILE *);
epicsShareFunc void epicsShareAPI epicsSetThreadStderr(FILE *);

epicsShareFunc int epicsShareAPI epicsStdoutPrintf(const char *pformat, ...)
    HOST_PRINTF_STYLE(1, 2);
epicsShareFunc int epicsShareAPI epicsStdoutPuts(const char *str);
epicsShareFunc int epicsShareAPI epicsStdoutPutchar(int c);

#ifdef __cplusplus
}
#endif

#endif /* INC_epicsStdio_H */
