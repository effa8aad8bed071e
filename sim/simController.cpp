/* simController.cpp: the PCA82C200 controller of a TIP810, BasicCAN layout,
 * at register level. Every function runs with its domain locked. */
#include "simCore.h"

#include <cmath>

namespace sim {
namespace detail {

using namespace reg;

namespace {

/* which interrupt flag each control-register enable lets through */
std::uint8_t enabledFlags(std::uint8_t control)
{
    std::uint8_t flags = IR_WUI;              /* wake-up cannot be masked */
    if (control & CR_RIE) flags |= IR_RI;
    if (control & CR_TIE) flags |= IR_TI;
    if (control & CR_EIE) flags |= IR_EI;
    if (control & CR_OIE) flags |= IR_DOI;
    return flags;
}

bool resetOnly(unsigned n)
{
    return n >= ACCEPT_CODE && n <= OUTPUT;
}

} // namespace

std::uint8_t Controller::peek(unsigned n) const
{
    switch (n) {
    case CONTROL: return control;
    case STATUS: return status;
    case INTERRUPT: return interrupts;
    case ACCEPT_CODE: return acceptCode;
    case ACCEPT_MASK: return acceptMask;
    case TIMING0: return timing0;
    case TIMING1: return timing1;
    case OUTPUT: return output;
    case TEST: return test;
    case CLOCK_DIV: return clockDiv;
    default: break;
    }
    if (n >= TX_ID && n < TX_ID + 10)
        return txBuffer[n - TX_ID];
    if (n >= RX_ID && n < RX_ID + 10)
        return rxView[n - RX_ID];
    return 0xFF;                              /* command, unused */
}

std::uint8_t Controller::read(unsigned n)
{
    if (n >= RX_ID && n < RX_ID + 10) {       /* what an interrupt routine reads most */
        if (view == View::unread) {
            ++readOut;                        /* the CPU has this frame now */
            view = View::read;
        }
        return rxView[n - RX_ID];
    }
    if (n == INTERRUPT) {                     /* reading clears every flag */
        std::uint8_t v = interrupts;
        interrupts = 0;
        return v;
    }
    /* the reset-only registers and the transmit buffer read as 0xFF while
     * operating */
    if (operating() && (resetOnly(n) || (n >= TX_ID && n < TX_ID + 10)))
        return 0xFF;
    return peek(n);
}

void Controller::write(unsigned n, std::uint8_t value)
{
    if (n == CONTROL) {
        writeControl(value);
    } else if (n == COMMAND) {
        writeCommand(value);
    } else if (resetOnly(n)) {
        if (operating())
            return;                           /* ignored while operating */
        switch (n) {
        case ACCEPT_CODE: acceptCode = value; break;
        case ACCEPT_MASK: acceptMask = value; break;
        case TIMING0: timing0 = value; updateRate(); break;
        case TIMING1: timing1 = value; updateRate(); break;
        default: output = value; break;
        }
    } else if (n == TEST) {
        test = value;
    } else if (n == CLOCK_DIV) {
        clockDiv = value;
    } else if (n >= TX_ID && n < TX_ID + 10) {
        if (status & SR_TBS)                  /* locked while a frame is requested */
            txBuffer[n - TX_ID] = value;
    }
    /* status, interrupt, receive buffer: read-only */
}

void Controller::writeControl(std::uint8_t value)
{
    bool wasOperating = operating();
    control = value;
    enabledInterrupts = enabledFlags(value);
    if (wasOperating && !operating())
        enterReset();
    else if (!wasOperating && operating())
        leaveReset();
}

void Controller::enterReset()
{
    /* a request under way ends: past its receive point the receivers have
     * the frame (it went out, though this controller will not say so),
     * otherwise it is aborted */
    if (txPending) {
        if (bus && bus->sender == this && bus->phase == FramePhase::received)
            ++sentUnconfirmed;
        else
            abort(onWire.frame);
    }
    /* our frame on the wire is cut off: that attempt ends without effect
     * for us, even if a new request is made before it would have ended */
    if (bus && bus->sender == this)
        bus->cutOff(this);
    if (fifoCount > 0) {
        /* the head is the view: counted once it is read or replaced */
        flushed += fifoCount - 1;
        if (view == View::unread) {
            viewGone = true;
            viewFlushed = true;
        }
    }
    txPending = false;
    abortRequested = false;
    singleShot = false;
    sleeping = false;
    fifoCount = 0;
    status = static_cast<std::uint8_t>((status & (SR_BS | SR_ES)) | SR_TBS | SR_TCS);
    interrupts = 0;
    ++recoveryGen;
    recoveryRuns = 0;
}

void Controller::leaveReset()
{
    if (!bus)
        return;
    if (busOffState) {
        /* rejoin after 128 runs of 11 recessive bits: 11 bit times each
         * while the bus is idle, one at the end of each frame */
        recoveryRuns = detail::recoveryRuns;
        ++recoveryGen;
        idleSince = -1;
        if (!bus->busy)
            countIdleFrom(bus->domain->now());
    } else {
        /* it joins the bus once it has seen 11 recessive bits: an event
         * then, so that in fast mode time gets there on an idle bus too */
        integratedAt = integrationEnd(*bus, bus->domain->now());
        if (integratedAt != waitForFree)
            bus->domain->schedule(integratedAt, EventKind::arbitrate, bus);
        bus->requestArbitration();
    }
}

void Controller::updateRate()
{
    if (!bus) {
        rateMatches = false;
        return;
    }
    double rate = decodeBitTiming(timing0, timing1).bitRate;
    double want = bus->kbit * 1000.0;
    rateMatches = std::fabs(rate - want) <= want * 0.01;
}

Nanos Controller::runNanos() const
{
    return static_cast<Nanos>(std::llround(11 * bus->bitNanosExact()));
}

void Controller::countIdleFrom(Nanos at)
{
    idleSince = at;
    std::uint64_t gen = ++recoveryGen;
    bus->domain->schedule(at + recoveryRuns * runNanos(), EventKind::recoveryDone, this, gen);
}

void Controller::recoveryFrameStarts(Nanos at)
{
    if (!recovering() || idleSince < 0)
        return;
    auto runs = static_cast<unsigned>((at - idleSince) / runNanos());
    idleSince = -1;
    if (runs >= recoveryRuns) {
        finishRecovery(recoveryGen);          /* due at this very instant */
        return;
    }
    recoveryRuns -= runs;
    ++recoveryGen;                            /* the idle count stops here */
}

void Controller::recoveryFrameEnds(Nanos at)
{
    if (!recovering())
        return;
    if (--recoveryRuns == 0)
        finishRecovery(recoveryGen);
    else
        countIdleFrom(at);
}

void Controller::finishRecovery(std::uint64_t gen)
{
    if (gen != recoveryGen || !operating() || !busOffState)
        return;
    recoveryRuns = 0;
    idleSince = -1;
    busOffState = false;
    tec = rec = 0;
    integratedAt = 0;                         /* it has seen the recessive bits */
    std::uint8_t old = status;
    status = static_cast<std::uint8_t>(status & ~(SR_BS | SR_ES));
    if (old != status)
        raise(IR_EI);
    module->lineChanged();
    if (bus)
        bus->requestArbitration();
}

WireFrame Controller::latchTxBuffer() const
{
    Frame f;
    f.id = static_cast<std::uint16_t>(((txBuffer[0] << 3) | (txBuffer[1] >> 5)) & 0x7FF);
    f.remote = (txBuffer[1] & DESC_RTR) != 0;
    f.length = static_cast<std::uint8_t>(txBuffer[1] & DESC_LENGTH);
    for (unsigned i = 0; i < 8; ++i)
        f.data[i] = txBuffer[2 + i];
    return WireFrame(f);
}

void Controller::writeCommand(std::uint8_t value)
{
    if (sleeping && !(value & CMD_GTS))
        wake();                               /* writing sleep 0 wakes */
    if (value & CMD_RRB)
        releaseReceiveBuffer();
    if (value & CMD_CDO)
        status = static_cast<std::uint8_t>(status & ~SR_DOS);
    if (!operating()) {
        if (value & CMD_TR) {                 /* taken, and gone at once */
            ++requested;
            abort(latchTxBuffer().frame);
        }
        return;                               /* no transmission or sleep in reset */
    }
    if ((value & CMD_TR) && (status & SR_TBS)) {
        onWire = latchTxBuffer();
        ++requested;
        txPending = true;
        if (bus)
            readySince = bus->domain->now();
        abortRequested = false;
        singleShot = (value & CMD_AT) != 0;   /* request and abort: one attempt */
        status = static_cast<std::uint8_t>(status & ~(SR_TBS | SR_TCS));
        if (bus)
            bus->requestArbitration();
    } else if ((value & CMD_AT) && txPending) {
        if (bus && bus->busy && bus->sender == this) {
            abortRequested = true;            /* decided when this attempt ends */
        } else {
            txPending = false;
            abort(onWire.frame);
            status |= SR_TBS;
            raise(IR_TI);
        }
    }
    if ((value & CMD_GTS) && !sleeping && !(bus && bus->busy) && interrupts == 0)
        sleeping = true;
}

void Controller::wake()
{
    sleeping = false;
    interrupts |= IR_WUI;
}

void Controller::settleView()
{
    if (view == View::unread && viewGone)
        ++(viewFlushed ? flushed : releasedUnread);
}

void Controller::showFront()
{
    settleView();
    view = View::unread;
    viewGone = false;
    const Frame &f = fifo[0];
    rxView[0] = static_cast<std::uint8_t>(f.id >> 3);
    rxView[1] = static_cast<std::uint8_t>(((f.id & 7) << 5) | (f.remote ? DESC_RTR : 0) |
                                          (f.length & DESC_LENGTH));
    for (unsigned i = 0; i < 8; ++i)
        rxView[2 + i] = f.data[i];
}

void Controller::releaseReceiveBuffer()
{
    if (fifoCount == 0)
        return;
    if (view == View::unread) {
        viewGone = true;                      /* released before the CPU read it */
        viewFlushed = false;
    }
    fifo[0] = fifo[1];
    if (--fifoCount == 0) {
        status = static_cast<std::uint8_t>(status & ~SR_RBS);
    } else {
        showFront();                          /* the next frame moves up */
        raise(IR_RI);
    }
}

bool Controller::accepts(const Frame &f) const
{
    /* mask bit 1: don't care; compared on identifier bits 10..3 */
    std::uint8_t top = static_cast<std::uint8_t>(f.id >> 3);
    return ((top ^ acceptCode) & ~acceptMask & 0xFF) == 0;
}

void Controller::abort(const Frame &f)
{
    ++aborted;
    if (abortedFrames.size() >= maxRecorded)
        abortedFrames.pop_front();
    abortedFrames.push_back(f);
}

void Controller::missed()
{
    ++(busOffState ? missedBusOff : missedOffBus);
}

void Controller::setOverrun()
{
    ++lost;
    if (!(status & SR_DOS)) {
        status |= SR_DOS;
        raise(IR_DOI);
    }
}

void Controller::deliver(const Frame &f)
{
    if (!accepts(f)) {
        ++filtered;
        return;
    }
    if (fifoCount == 2) {
        setOverrun();
        return;
    }
    fifo[fifoCount++] = f;
    ++stored;
    if (fifoCount == 1) {
        showFront();
        status |= SR_RBS;
        raise(IR_RI);
    }
}

void Controller::updateErrorStatus()
{
    std::uint8_t old = status;
    bool warn = tec >= warningLimit || rec >= warningLimit;
    status = static_cast<std::uint8_t>(warn ? (status | SR_ES) : (status & ~SR_ES));
    if (old != status)
        raise(IR_EI);
}

void Controller::goBusOff()
{
    busOffState = true;
    control |= CR_RR;                         /* the controller resets itself */
    enterReset();
    std::uint8_t old = status;
    status |= SR_BS | SR_ES;
    if (old != status)
        raise(IR_EI);
}

void Controller::countersChanged()
{
    if (!busOffState && tec > busOffLimit)
        goBusOff();
    else if (!busOffState)
        updateErrorStatus();
}

bool Controller::hasFrame() const
{
    return operating() && !busOffState && !sleeping && txPending && !stalled;
}

bool Controller::onBus() const
{
    return operating() && !busOffState && !sleeping;
}

void Controller::busActivity()
{
    if (sleeping)
        wake();
}

void Controller::setSending(bool on)
{
    status = static_cast<std::uint8_t>(on ? (status | SR_TS) : (status & ~SR_TS));
}

void Controller::setReceiving(bool on)
{
    status = static_cast<std::uint8_t>(on ? (status | SR_RS) : (status & ~SR_RS));
}

void Controller::transmitted(bool ok)
{
    if (!ok && !abortRequested && !singleShot)
        return;                               /* retried at the next arbitration */
    txPending = false;
    abortRequested = false;
    singleShot = false;
    status |= SR_TBS;
    if (ok) {
        status |= SR_TCS;
        ++sent;
    } else {
        abort(onWire.frame);
    }
    raise(IR_TI);
}

} // namespace detail
} // namespace sim
