// The three jobs: create the archive (/C), maintenance (/R) and the
// missed-files report (/M).
#ifndef ZORNIK_OPERATIONS_OPERATIONS_H
#define ZORNIK_OPERATIONS_OPERATIONS_H

#include "catalogue/list.h"
#include "platform/disk.h"

void OptionCreate();
void DIR_Dir(dos::ffblk p);
void DIR_Write(dos::ffblk p);
void DIR_File(dos::ffblk p);

void OptionMaint();
void DIR_All(dos::ffblk p);
void FileNoDir(dos::ffblk p, int isafile);

void OptionLook();
void LookAll();
void LookPath(char *namepath, Card *temp);
void LookNoIs(char *name, int isafile);

#endif
