/* shareLib.h: symbol export decorations. Empty on Linux, where every
 * global symbol of a shared object is visible. */
#ifndef INC_shareLib_H
#define INC_shareLib_H

#define epicsShareExtern extern
#define epicsShareFunc
#define epicsShareAPI
#define epicsShareClass
#define epicsShareDef

#endif /* INC_shareLib_H */
