// Stepper: a two-phase driver on PA0 and PA1 (A0 and A1 on the header) makes
// eight steps forward, one every 10 ms, then four back. NSTP holds the steps
// still to go (-2: without end; -1 makes MOT drive a DC motor instead).
8 W NSTP
10 MOT
100 MS
NSTP .
// The direction first: a new count in NSTP starts stepping at once, at the
// speed MOT last set.
-10 MOT
4 W NSTP
100 MS
NSTP .
0 MOT
