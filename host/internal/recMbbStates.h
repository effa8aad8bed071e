// recMbbStates.h: the sixteen states of mbbi and mbbo (ZR..FF): raw
// values, strings and severities, and what both record types do with them.
#ifndef INC_recMbbStates_H
#define INC_recMbbStates_H

#include <cstdio>
#include <cstring>

#include "dbAccessDefs.h"
#include "epicsTypes.h"

namespace host {
namespace rec {

constexpr unsigned stateCount = 16;
constexpr epicsEnum16 unknownState = 65535;

template <typename R>
struct States {
    using Text = char[26];
    static constexpr epicsUInt32 R::*values[stateCount] = {
        &R::zrvl, &R::onvl, &R::twvl, &R::thvl, &R::frvl, &R::fvvl, &R::sxvl, &R::svvl,
        &R::eivl, &R::nivl, &R::tevl, &R::elvl, &R::tvvl, &R::ttvl, &R::ftvl, &R::ffvl};
    static constexpr Text R::*strings[stateCount] = {
        &R::zrst, &R::onst, &R::twst, &R::thst, &R::frst, &R::fvst, &R::sxst, &R::svst,
        &R::eist, &R::nist, &R::test, &R::elst, &R::tvst, &R::ttst, &R::ftst, &R::ffst};
    static constexpr epicsEnum16 R::*severities[stateCount] = {
        &R::zrsv, &R::onsv, &R::twsv, &R::thsv, &R::frsv, &R::fvsv, &R::sxsv, &R::svsv,
        &R::eisv, &R::nisv, &R::tesv, &R::elsv, &R::tvsv, &R::ttsv, &R::ftsv, &R::ffsv};

    // SDEF: some state has a non-zero value or a string.
    static bool defined(const R *prec)
    {
        for (unsigned i = 0; i < stateCount; i++) {
            if (prec->*values[i] != 0 || (prec->*strings[i])[0] != '\0')
                return true;
        }
        return false;
    }

    // The state whose value is raw, or unknownState.
    static epicsEnum16 stateOf(const R *prec, epicsUInt32 raw)
    {
        for (unsigned i = 0; i < stateCount; i++) {
            if (prec->*values[i] == raw)
                return static_cast<epicsEnum16>(i);
        }
        return unknownState;
    }

    // Number of enumerated strings: up to the last non-empty one.
    static int count(const R *prec)
    {
        int n = 0;
        for (unsigned i = 0; i < stateCount; i++) {
            if ((prec->*strings[i])[0])
                n = static_cast<int>(i) + 1;
        }
        return n;
    }

    static void text(const R *prec, unsigned value, char *out, size_t size)
    {
        if (value < stateCount)
            std::snprintf(out, size, "%.*s", static_cast<int>(sizeof(Text)), prec->*strings[value]);
        else
            std::snprintf(out, size, "%s", "Illegal Value");
    }

    // The state named by text, when states are defined.
    static long find(const R *prec, const char *name, epicsEnum16 &state)
    {
        if (!prec->sdef)
            return S_db_badChoice;
        for (unsigned i = 0; i < stateCount; i++) {
            if (std::strncmp(prec->*strings[i], name, sizeof(Text)) == 0) {
                state = static_cast<epicsEnum16>(i);
                return 0;
            }
        }
        return S_db_badChoice;
    }
};

}  // namespace rec
}  // namespace host

#endif  // INC_recMbbStates_H
