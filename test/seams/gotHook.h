/* gotHook.h: redirect a loaded shared object's calls into other objects.
 *
 * A call from a shared object to a function of another goes through a
 * slot of its global offset table that the dynamic loader fills with the
 * function's address. Writing another address into the slot sends that
 * object's calls, and only that object's, to the replacement: the
 * framework's own calls between its functions are left as they are. */
#ifndef INC_gotHook_H
#define INC_gotHook_H

namespace seam {

/* For every loaded object whose file name starts with prefix, points its
 * slots for symbol at replacement. Returns the number of slots written. */
int hookImports(const char *prefix, const char *symbol, void *replacement);

} // namespace seam

#endif /* INC_gotHook_H */
