/* allocationCounter.h: every heap allocation of this process, on every
 * thread, counted by where it was made: in interrupt context, on one
 * chosen thread, on the thread that started counting, or elsewhere. */
#ifndef INC_allocationCounter_H
#define INC_allocationCounter_H

#include <pthread.h>

namespace alloctest {

struct Counts {
    unsigned long interrupt;   /* in interrupt context, any thread */
    unsigned long chosen;      /* on the chosen thread */
    unsigned long counting;    /* on the thread that started counting */
    unsigned long others;      /* on any other thread */
};

/* Counting from now, with the counts at 0. */
void startCounting();
Counts stopCounting();
/* The thread whose allocations are counted apart (set before counting). */
void chooseThread(pthread_t thread);
/* Whether malloc and its kin are counted in this build, or only the
 * allocation functions of C++. */
bool countsMalloc();

} // namespace alloctest

#endif /* INC_allocationCounter_H */
