// SPI read: asks an SPI flash chip for its identification (command 9F; the
// answer is its maker, type and size) in SPI mode 0 with 8-bit words.
// Wiring: clock PA11 (D10), data out PB5 (D11), data in PB4 (D12), and the
// chip's select on PA4 (A3), which the SPI words leave to OL and OH.
// On the simulator, without a chip, the pull-down on PB4 would read 0: run it
// as `vantix --pin PB4=1 examples/spi_read.fs`, which holds PB4 high, so that
// every byte reads 0xFF (spi_read.out).
4 OH
0 8 50 INI-SPI
: ID  4 OL  0x9F SPI DROP  0 SPI .H  0 SPI .H  0 SPI .H  4 OH ;
ID
