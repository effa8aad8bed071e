/* recSup.h: record-support entry table. */
#ifndef INC_recSup_H
#define INC_recSup_H

/* No parameters in C++ either: callers cast before passing arguments. */
typedef long (*RECSUPFUN)();

struct rset {
    long number;
    RECSUPFUN report;
    RECSUPFUN init;
    RECSUPFUN init_record;
    RECSUPFUN process;
    RECSUPFUN special;
    RECSUPFUN get_value;
    RECSUPFUN cvt_dbaddr;
    RECSUPFUN get_array_info;
    RECSUPFUN put_array_info;
    RECSUPFUN get_units;
    RECSUPFUN get_precision;
    RECSUPFUN get_enum_str;
    RECSUPFUN get_enum_strs;
    RECSUPFUN put_enum_str;
    RECSUPFUN get_graphic_double;
    RECSUPFUN get_control_double;
    RECSUPFUN get_alarm_double;
};

#endif /* INC_recSup_H */
