// The heap of records and buffers: the free part of the data segment, grown
// 512 bytes at a time up to the end of the memory DOS granted.
#ifndef COLVEX_HEAP_H
#define COLVEX_HEAP_H

#include <stdint.h>

void heap_init();
void* allocate(uint16_t size);
void release(void* block);

#endif
