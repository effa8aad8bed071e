/* dbDefs.h: common definitions of the database layer. */
#ifndef INC_dbDefs_H
#define INC_dbDefs_H

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#endif /* INC_dbDefs_H */
