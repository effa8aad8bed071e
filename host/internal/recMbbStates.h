// recMbbStates.h: the sixteen states of mbbi and mbbo (ZR..FF): raw
// values, strings and severities, and what both record types do with them.
#ifndef INC_recMbbStates_H
#define INC_recMbbStates_H

#include <cstdio>
#include <cstring>

#include "dbAccessDefs.h"
#include "dbRecordType.h"
#include "epicsTypes.h"

namespace host {
namespace rec {

constexpr unsigned stateCount = 16;
constexpr epicsEnum16 unknownState = 65535;

// The sixteen states as X(NAME prefix, member prefix), in order.
#define HOST_MBB_STATES(X)                                                                                \
    X(ZR, zr), X(ON, on), X(TW, tw), X(TH, th), X(FR, fr), X(FV, fv), X(SX, sx), X(SV, sv), X(EI, ei), \
        X(NI, ni), X(TE, te), X(EL, el), X(TV, tv), X(TT, tt), X(FT, ft), X(FF, ff)

// The state fields of mbbi and mbbo in a field table built with the
// table's F(NAME, member, type): the values, the strings, the severities.
#define HOST_MBB_VALUE_FIELD(P, p) F(P##VL, p##vl, dbfULong).spc(db::spcMod).pp().level(1).hexBase()
#define HOST_MBB_STRING_FIELD(P, p) F(P##ST, p##st, dbfString).spc(db::spcMod).pp().level(1)
#define HOST_MBB_SEVERITY_FIELD(P, p) F(P##SV, p##sv, dbfMenu).pp().level(1).choices(db::menuAlarmSevr)
#define HOST_MBB_STATE_FIELDS                                                            \
    HOST_MBB_STATES(HOST_MBB_VALUE_FIELD), HOST_MBB_STATES(HOST_MBB_STRING_FIELD), \
        HOST_MBB_STATES(HOST_MBB_SEVERITY_FIELD)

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
    // Record support entries of mbbi and mbbo.

    // A state value or string changed: states may now be (un)defined.
    static long special(dbCommon *pc, const db::FieldDesc &field, bool after)
    {
        auto *prec = reinterpret_cast<R *>(pc);
        if (!after)
            return 0;
        if (field.special != db::spcMod)
            return S_db_badChoice;
        prec->sdef = defined(prec);
        return 0;
    }

    static int enumCount(dbCommon *pc) { return count(reinterpret_cast<R *>(pc)); }

    static void enumString(dbCommon *pc, unsigned value, char *out, size_t size)
    {
        text(reinterpret_cast<R *>(pc), value, out, size);
    }

    // The STATE alarm's severity: the state's, or UNSV beyond the states.
    static epicsEnum16 severity(const R *prec)
    {
        return prec->val < stateCount ? prec->*severities[prec->val] : prec->unsv;
    }
};

}  // namespace rec
}  // namespace host

#endif  // INC_recMbbStates_H
