#!/bin/bash
# A long recovery run spread over a Slurm allocation: 4 nodes, 8 ranks per
# node, 4 search threads per rank. Rank 0 reads and writes every file, so the
# run's folder must be readable from the node that gets rank 0 (any shared
# file system); the other ranks touch no files.
#
#   sbatch examples/slurm/zentrik-mpi.sbatch /path/to/run/Config.txt
#
# Past the time limit Slurm sends SIGTERM: rank 0 stops after the last whole
# vector, says so in the result file and exits with 143 (128 + SIGTERM's 15).
# The run keeps a stats file (zentrik-stats.csv beside the configuration), so
# sending the same job again carries on from there with --resume instead of
# starting over; the first submission resumes from nothing and starts at the
# first vector. With #SBATCH --requeue, Slurm can do the sending itself.
#SBATCH --job-name=zentrik
#SBATCH --nodes=4
#SBATCH --ntasks-per-node=8
#SBATCH --cpus-per-task=4
#SBATCH --time=04:00:00
#SBATCH --signal=TERM@120
#SBATCH --output=zentrik-%j.out
#SBATCH --error=zentrik-%j.err

set -euo pipefail
config=${1:?usage: sbatch zentrik-mpi.sbatch CONFIG}
cd "$(dirname "$config")"

# One search thread per allocated core; keep other libraries from adding
# threads of their own.
export OMP_NUM_THREADS=1
threads=${SLURM_CPUS_PER_TASK:-1}

# srun starts the ranks (Open MPI built with Slurm support); mpirun -np
# "$SLURM_NTASKS" works as well. -nW: nobody is at a terminal to press a key.
# --stats and --resume: a job sent again after its time limit goes on after
# the last vector the previous one finished.
srun --cpu-bind=cores zentrik-mpi -nW -j "$threads" -c "$(basename "$config")" \
  --stats zentrik-stats.csv --resume
