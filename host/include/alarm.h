/* alarm.h: alarm severities and conditions. */
#ifndef INC_alarm_H
#define INC_alarm_H

/* Numbers the alarm severities and conditions in two enums and gives their members short macro
   names. Both enums start from NO_ALARM, so zero means no alarm in either. */
#define NO_ALARM 0

/* The order carries meaning: values run from 0 to 3 as the severity gets worse, so two severities
   can be compared with < and >. */
typedef enum {
    epicsSevNone = NO_ALARM,
    epicsSevMinor,
    epicsSevMajor,
    epicsSevInvalid
} epicsAlarmSeverity;

/* These names expand to enumerators, which #if treats as 0; only NO_ALARM is a literal. */
#define MINOR_ALARM   epicsSevMinor
#define MAJOR_ALARM   epicsSevMajor
#define INVALID_ALARM epicsSevInvalid

/* Values follow from position, epicsAlarmRead being 1 and epicsAlarmWriteAccess 21; inserting one
   in the middle renumbers those after it. */
typedef enum {
    epicsAlarmNone = NO_ALARM,
    epicsAlarmRead,
    epicsAlarmWrite,
    epicsAlarmHiHi,
    epicsAlarmHigh,
    epicsAlarmLoLo,
    epicsAlarmLow,
    epicsAlarmState,
    epicsAlarmCos,
    epicsAlarmComm,
    epicsAlarmTimeout,
    epicsAlarmHwLimit,
    epicsAlarmCalc,
    epicsAlarmScan,
    epicsAlarmLink,
    epicsAlarmSoft,
    epicsAlarmBadSub,
    epicsAlarmUDF,
    epicsAlarmDisable,
    epicsAlarmSimm,
    epicsAlarmReadAccess,
    epicsAlarmWriteAccess
} epicsAlarmCondition;

#define READ_ALARM         epicsAlarmRead
#define WRITE_ALARM        epicsAlarmWrite
#define HIHI_ALARM         epicsAlarmHiHi
#define HIGH_ALARM         epicsAlarmHigh
#define LOLO_ALARM         epicsAlarmLoLo
#define LOW_ALARM          epicsAlarmLow
#define STATE_ALARM        epicsAlarmState
#define COS_ALARM          epicsAlarmCos
#define COMM_ALARM         epicsAlarmComm
#define TIMEOUT_ALARM      epicsAlarmTimeout
#define HW_LIMIT_ALARM     epicsAlarmHwLimit
#define CALC_ALARM         epicsAlarmCalc
#define SCAN_ALARM         epicsAlarmScan
#define LINK_ALARM         epicsAlarmLink
#define SOFT_ALARM         epicsAlarmSoft
#define BAD_SUB_ALARM      epicsAlarmBadSub
#define UDF_ALARM          epicsAlarmUDF
#define DISABLE_ALARM      epicsAlarmDisable
#define SIMM_ALARM         epicsAlarmSimm
#define READ_ACCESS_ALARM  epicsAlarmReadAccess
#define WRITE_ACCESS_ALARM epicsAlarmWriteAccess

#endif /* INC_alarm_H */
