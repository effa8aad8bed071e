/* devTip810Figures.h: longin and ai records showing a bus's counters,
 * frame rates and load (driver/tools/canBusStats.h), DTYP "TIP810". The INP
 * link names the bus and the figure as the status bi's does: CAN0/RX_RATE,
 * CAN0:BUS_LOAD. The figure is read at every processing; with SCAN I/O
 * Intr the record is processed once a second, after each sample. A rate
 * or the load read before the first sample is 0 with an undefined-value
 * alarm. Nothing is sent on the bus.
 *
 * Which thread runs what:
 *   initFigure     the framework's initialisation thread (iocInit), one
 *                  record after another; the only place that makes the
 *                  per-bus scan lists
 *   figureScanList the framework's thread that changes the record's scan
 *   readFigure     whichever thread processes the record
 *   the scan list's request: the driver's sampler (canTimerQ's thread)
 *
 * Private to the device support.
 */
#ifndef INC_devTip810Figures_H
#define INC_devTip810Figures_H

#include <dbCommon.h>
#include <dbScan.h>
#include <link.h>

namespace devtip810 {

/* init_record: the link's bus and figure into record->dpvt; a link that
 * names no configured bus or no figure is refused with table's name and a
 * message that lists the names. */
long initFigure(dbCommon *record, const DBLINK &inp, const char *table);

/* get_ioint_info: the record's bus's list, requested after each sample. */
long figureScanList(dbCommon *record, IOSCANPVT *list);

/* The figure now; false for a record that init refused (left unprocessed
 * from then on). Raises the undefined-value alarm for a rate or the load
 * not sampled yet. */
bool readFigure(dbCommon *record, double &value);

} // namespace devtip810

#endif /* INC_devTip810Figures_H */
