// x86 versions of the hot block operations, installed after a CPU check.
#include "avsdec/avs_dsp.h"

void AvsDspInitX86(AvsDspTable*)
{
}
