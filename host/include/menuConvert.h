/* menuConvert.h: choices of the LINR field. */
#ifndef INC_menuConvert_H
#define INC_menuConvert_H

/* Numbers the conversion choices; from 3 on they come in pairs, Fahrenheit odd and Celsius even,
   as with type K at 3 and 4. */
typedef enum {
    menuConvertNO_CONVERSION = 0,
    menuConvertSLOPE = 1,
    menuConvertLINEAR = 2,
    menuConverttypeKdegF = 3,
    menuConverttypeKdegC = 4,
    menuConverttypeJdegF = 5,
    menuConverttypeJdegC = 6,
    menuConverttypeEdegF = 7,
    menuConverttypeEdegC = 8,
    menuConverttypeTdegF = 9,
    menuConverttypeTdegC = 10,
    menuConverttypeRdegF = 11,
    menuConverttypeRdegC = 12,
    menuConverttypeSdegF = 13,
    menuConverttypeSdegC = 14
} menuConvert;
/* Last value plus one (14 + 1); keep in step. */
#define menuConvert_NUM_CHOICES 15

#endif /* INC_menuConvert_H */
