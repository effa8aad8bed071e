/* ellLib.h: doubly linked list node and list head. */
#ifndef INC_ellLib_H
#define INC_ellLib_H

typedef struct ELLNODE {
    struct ELLNODE *next;
    struct ELLNODE *previous;
} ELLNODE;

typedef struct ELLLIST {
    ELLNODE node;
    int count;
} ELLLIST;

#endif /* INC_ellLib_H */
