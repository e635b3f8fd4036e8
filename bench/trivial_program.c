/* The yardstick of bench_updater: a program that only starts and ends. */
int main(void)
{
    return 0;
}
