/* epicsTypes.h: fixed-width types of the framework. */
#ifndef INC_epicsTypes_H
#define INC_epicsTypes_H

#if !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L
#include <stdint.h>
/* Gives the framework's number names fixed widths, from stdint.h in C99 or later and from the
   basic types in C++ and older C. */
typedef int8_t   epicsInt8;
typedef uint8_t  epicsUInt8;
typedef int16_t  epicsInt16;
typedef uint16_t epicsUInt16;
typedef int32_t  epicsInt32;
typedef uint32_t epicsUInt32;
/* The 64-bit names exist in this branch alone, so headers shared with C++ cannot use them. */
typedef int64_t  epicsInt64;
typedef uint64_t epicsUInt64;
#else
typedef char           epicsInt8;
typedef unsigned char  epicsUInt8;
typedef short          epicsInt16;
typedef unsigned short epicsUInt16;
typedef int            epicsInt32;
typedef unsigned int   epicsUInt32;
#endif

typedef epicsUInt16 epicsEnum16;
typedef float       epicsFloat32;
typedef double      epicsFloat64;

#endif /* INC_epicsTypes_H */
