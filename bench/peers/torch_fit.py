#!/usr/bin/python3
"""A PyTorch network at the work of `spiralnet fit` (see table.py): the same layers, Adam,
cross-entropy, and each epoch's rows in a seeded order when the batches are smaller than the
table."""
import torch

from table import Stopwatch, arguments, read_table, report


def main():
    args = arguments(__doc__)
    features, labels, classes = read_table(args.data)
    torch.manual_seed(args.seed)
    x, y = torch.from_numpy(features), torch.from_numpy(labels)
    rows = x.shape[0]
    batch = args.batch_size or rows
    network = torch.nn.Sequential(torch.nn.Linear(x.shape[1], args.hidden), torch.nn.ReLU(),
                                  torch.nn.Linear(args.hidden, classes))
    optimizer = torch.optim.Adam(network.parameters(), lr=0.001)
    loss_of = torch.nn.CrossEntropyLoss()
    with Stopwatch() as fit:
        for _ in range(args.epochs):
            order = torch.randperm(rows) if batch < rows else None
            for start in range(0, rows, batch):
                rows_of_step = order[start:start + batch] if order is not None else slice(None)
                optimizer.zero_grad()
                loss = loss_of(network(x[rows_of_step]), y[rows_of_step])
                loss.backward()
                optimizer.step()
    with torch.no_grad():
        accuracy = (network(x).argmax(dim=1) == y).double().mean().item()
    report("PyTorch", rows, fit.seconds, accuracy)


if __name__ == "__main__":
    main()
