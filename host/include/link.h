/* link.h: link types and the link structure of record fields. */
#ifndef INC_link_H
#define INC_link_H

#include "shareLib.h"

/* Represents a record's link as a type code, a union holding the parsed address and a text
   pointer. The code in struct link tells which union member is valid, so readers test it first and
   writers change both together. The codes skip 8 and 9. */
#define CONSTANT    0
#define PV_LINK     1
#define VME_IO      2
#define CAMAC_IO    3
#define AB_IO       4
#define GPIB_IO     5
#define BITBUS_IO   6
#define MACRO_LINK  7
#define DB_LINK     10
#define CA_LINK     11
#define INST_IO     12
#define BBGPIB_IO   13
#define RF_IO       14
#define VXI_IO      15

struct dbCommon;

struct macro_link {
    char *macroStr;
};

/* PV_LINK, DB_LINK, CA_LINK. For a DB_LINK, pvt is the target record. */
struct pv_link {
    char *pvname;
    struct dbCommon *precord;
    void *pvt;
    /* Option bits, combined by OR: 0x5 is maximize severity (1) plus process passive (4), and the
       low two bits form one mode, not two flags. */
    short pvlMask;
};

struct vmeio {
    short card;
    short signal;
    char *parm;
};

struct camacio {
    short b;
    short c;
    short n;
    short a;
    short f;
    char *parm;
};

struct rfio {
    short branch;
    short cryo;
    short micro;
    short dataset;
    short element;
    long ext;
};

struct abio {
    short link;
    short adapter;
    short card;
    short signal;
    char *parm;
};

struct gpibio {
    short link;
    short addr;
    char *parm;
};

struct bitbusio {
    unsigned char link;
    unsigned char node;
    unsigned char port;
    unsigned char signal;
    char *parm;
};

/* INST_IO: the text after the first '@' ("" if none, never NULL). */
struct instio {
    char *string;
};

struct bbgpibio {
    unsigned char link;
    unsigned char bbaddr;
    unsigned char gpibaddr;
    unsigned char pad;
    char *parm;
};

struct vxiio {
    short flag;
    short frame;
    short slot;
    short la;
    short signal;
    char *parm;
};

/* Members share storage, so setting one overwrites the others: read instio for INST_IO, but
   pv_link for PV_LINK, DB_LINK and CA_LINK. */
union value {
    char *constantStr;
    struct macro_link macro_link;
    struct pv_link pv_link;
    struct vmeio vmeio;
    struct camacio camacio;
    struct rfio rfio;
    struct abio abio;
    struct gpibio gpibio;
    struct bitbusio bitbusio;
    struct instio instio;
    struct bbgpibio bbgpibio;
    struct vxiio vxiio;
};

struct link {
    union value value;
    short type;
    char *text;
};

/* POSIX has a function called link that hides the struct's bare name in C++; this alias avoids the
   clash. */
typedef struct link DBLINK;

#endif /* INC_link_H */
