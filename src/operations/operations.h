// The three jobs: create the archive (/C), maintenance (/R) and the
// missed-files report (/M).
#ifndef ZORNIK_OPERATIONS_OPERATIONS_H
#define ZORNIK_OPERATIONS_OPERATIONS_H

void OptionCreate();
void OptionMaint();
void OptionLook();

#endif
