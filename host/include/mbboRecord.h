/* mbboRecord.h: the mbbo record. */
#ifndef INC_mbboRecord_H
#define INC_mbboRecord_H

#include "hostCommonFields.h"

/* Lays out an output record whose enumerated value selects among sixteen states, each with a raw
   value, a string and a severity held in three parallel runs of members. The shared fields come
   first, and raw output and read-back words are kept apart. */
typedef struct mbboRecord {
    HOST_DBCOMMON_FIELDS
    epicsEnum16 val;
    DBLINK out;
    epicsInt16 nobt;
    epicsUInt32 mask;
    epicsUInt32 rval;
    epicsUInt32 oraw;
    epicsUInt32 rbv;
    epicsUInt32 orbv;
    epicsUInt16 shft;
    epicsInt16 sdef;
    /* The three runs must keep the same state order: state 3 is thvl, thst and thsv. */
    epicsUInt32 zrvl;
    epicsUInt32 onvl;
    epicsUInt32 twvl;
    epicsUInt32 thvl;
    epicsUInt32 frvl;
    epicsUInt32 fvvl;
    epicsUInt32 sxvl;
    epicsUInt32 svvl;
    epicsUInt32 eivl;
    epicsUInt32 nivl;
    epicsUInt32 tevl;
    epicsUInt32 elvl;
    epicsUInt32 tvvl;
    epicsUInt32 ttvl;
    epicsUInt32 ftvl;
    epicsUInt32 ffvl;
    /* the rest of the record's fields */
    DBLINK dol;
    epicsEnum16 omsl;
    /* Each string has room for 25 characters and a terminator; state 3 starts 3 * 26 = 78 bytes
       after zrst. */
    char zrst[26];
    char onst[26];
    char twst[26];
    char thst[26];
    char frst[26];
    char fvst[26];
    char sxst[26];
    char svst[26];
    char eist[26];
    char nist[26];
    char test[26];
    char elst[26];
    char tvst[26];
    char ttst[26];
    char ftst[26];
    char ffst[26];
    epicsEnum16 zrsv;
    epicsEnum16 onsv;
    epicsEnum16 twsv;
    epicsEnum16 thsv;
    epicsEnum16 frsv;
    epicsEnum16 fvsv;
    epicsEnum16 sxsv;
    epicsEnum16 svsv;
    epicsEnum16 eisv;
    epicsEnum16 nisv;
    epicsEnum16 tesv;
    epicsEnum16 elsv;
    epicsEnum16 tvsv;
    epicsEnum16 ttsv;
    epicsEnum16 ftsv;
    epicsEnum16 ffsv;
    /* Ends the per-state run: index 16 from zrsv would land here, so a state must be below 16
       before it is used as an index. */
    epicsEnum16 unsv;
    epicsEnum16 cosv;
    epicsUInt16 mlst;
    epicsUInt16 lalm;
    DBLINK siol;
    DBLINK siml;
    epicsEnum16 simm;
    epicsEnum16 sims;
    epicsEnum16 ivoa;
    epicsUInt16 ivov;
} mbboRecord;

#endif /* INC_mbboRecord_H */
