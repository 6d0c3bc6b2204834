// Stepper: a two-phase driver on PA0 and PA1 (A0 and A1 on the header) makes
// eight steps forward, one every 10 ms, then four back. NSTP holds the steps
// still to go (-2: without end; -1 makes MOT drive a DC motor instead).
8 W NSTP
10 MOT
100 MS
NSTP .
4 W NSTP
-10 MOT
100 MS
NSTP .
0 MOT
