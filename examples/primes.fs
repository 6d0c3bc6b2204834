// The primes below 200, by the sieve of Eratosthenes on the 200 cells of
// ARRAY: cell n becomes 1 once n is known to be a multiple of a smaller prime.
// Upload it with `vantix examples/primes.fs` or `vxterm /dev/ttyACM0 examples/primes.fs`.

0 VARCON FOUND                          // how many primes PRIMES printed

: CLEAR   1 200 1 FOR  0 I +/- ARRAY  LOOP ;
// MARK ( n -- ) marks 2n, 3n, 4n ... up to 200. FOR runs its body once more
// with the first index that reaches the limit, so the limit is 201 - n.
: MARK    DUP DUP +  OVER 201 SWAP -  ROT FOR  1 I +/- ARRAY  LOOP ;
: SIEVE   CLEAR  2 14 1 FOR  I ARRAY 0= IF I MARK THEN  LOOP ;
: PRIMES
  SIEVE  0 W FOUND
  2 200 1 FOR
    I ARRAY 0= IF  I .  FOUND 1+ W FOUND  THEN
  LOOP ;

PRIMES
FOUND .
