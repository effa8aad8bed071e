/* menuScan.h: choices of the SCAN field. */
#ifndef INC_menuScan_H
#define INC_menuScan_H

/* Numbers the scan choices: 0 to 2 are not periodic, 3 to 9 run from the longest period to the
   shortest. */
typedef enum {
    menuScanPassive = 0,
    menuScanEvent = 1,
    menuScanI_O_Intr = 2,
    menuScan10_second = 3,
    menuScan5_second = 4,
    menuScan2_second = 5,
    menuScan1_second = 6,
    /* The leading underscore stands for a decimal point: 0.5 second, not 5. */
    menuScan_5_second = 7,
    menuScan_2_second = 8,
    menuScan_1_second = 9
} menuScan;
#define menuScan_NUM_CHOICES 10

#endif /* INC_menuScan_H */
